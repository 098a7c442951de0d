/*
 * Runs one device connection from its first frame to its teardown. Frames from the peer are sorted
 * by kind and handed to the video stream, the control handling, the clipboard relay or the
 * microphone, and an exception from any of them ends the pipeline through fail. Two repeating
 * timers run beside this: one watches for silence and stalled video, the other follows and
 * publishes the pointer. Failure, replacement, removal and a lost transport all meet in close,
 * whose body runs once because closed_ is checked at its start.
 */
#include "KavriMac/host/host_pipeline.hpp"

#include <cstdio>

#include "KavriMac/host/host_pipeline_errors.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/displays/display_brightness.hpp"
#include "KavriMac/displays/display_layout.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/media/screen_source.hpp"
#include "core/kavri_error.hpp"
#include "core/localization.hpp"
#include "platform/display/display_system.hpp"

namespace kavri {
namespace {

// Finds the type by rethrowing, since an exception_ptr cannot be inspected directly. A class
// derived from Error matches too, and a null pointer gives false.
template <typename Error>
bool holds(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// Serves the log line only; the code and text the device gets come from failure.
const char* failureReason(const std::exception_ptr& error) {
    if (holds<VideoProgressExpired>(error)) return "videoProgressExpired";
    if (holds<LeaseExpired>(error)) return "leaseExpired";
    return "pipelineError";
}

}  // namespace

// queue_ is copied out of the environment before environment_ takes it by move, and lastReceive_
// reads the clock through queue_. The declaration order in the header decides this, not the order
// of this list, so moving those members there would break the constructor. Starting lastReceive_
// at the present time gives a device that never sends anything the full silence limit before it is
// dropped.
HostPipeline::HostPipeline(Setup setup)
    : peer_(std::move(setup.peer)),
      queue_(setup.environment->queue),
      environment_(std::move(setup.environment)),
      captureEnabled_(setup.captureEnabled),
      displayProvider_(std::move(setup.displayProvider)),
      lastReceive_(queue_->now()),
      displayID_(DisplaySystem::current().mainDisplayID()),
      observer_(std::move(setup.observer)),
      microphone_(queue_, std::move(setup.microphoneWriter), setup.microphoneInUse),
      route_(queue_, std::move(setup.route)),
      input_(queue_, std::move(setup.input), std::move(setup.systemActions), setup.pointerHeight),
      // A raw this: the relay is the pipeline's member and asks for the link only inside the
      // pipeline's own calls.
      clipboard_(queue_, environment_, std::move(setup.history), [this] { return clipboardLink(); }),
      video_(std::make_shared<HostVideoStream>(HostVideoStream::Setup{.peer = peer_,
                                                                      .environment = environment_,
                                                                      .encoderCleanup = std::move(setup.encoderCleanup),
                                                                      .sendPacer = setup.sendPacer,
                                                                      .rate = std::move(setup.rate),
                                                                      .traceGeneration = setup.traceGeneration,
                                                                      .observer = this})) {}

HostPipeline::~HostPipeline() = default;

double HostPipeline::now() const { return queue_->now(); }

DisplayBrightness& HostPipeline::sharedBrightness() {
    static DisplayBrightness shared;
    return shared;
}

void HostPipeline::begin() {
    assertOnQueue(*queue_);
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    peer_->onFrame = [weak](const WireHeader& header, std::vector<std::uint8_t> payload) {
        if (auto self = weak.lock()) self->frameArrived(header, std::move(payload));
    };
    peer_->onClose = [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->transportClosed(std::move(error));
    };
    timer_ = queue_->every(livenessInterval, [weak] {
        if (auto self = weak.lock()) self->livenessTick();
    });
    // The cursor timer's first deadline is now, then every 1/30 s.
    auto tick = [weak] {
        if (auto self = weak.lock()) self->cursorTick();
    };
    // Posted rather than called, so the first tick gets a queue turn of its own instead of running
    // inside begin.
    queue_->post(tick);
    cursorTimer_ = queue_->every(cursorInterval, tick);
}

void HostPipeline::frameArrived(const WireHeader& header, std::vector<std::uint8_t> payload) {
    assertOnQueue(*queue_);
    if (closed_) return;
    // Noted before the dispatch, so every kind of frame counts as a sign of life, a bare
    // acknowledgement included.
    lastReceive_ = now();
    try {
        switch (header.kind()) {
        case WireHeader::Kind::acknowledgement:
            video_->acknowledged(header.sequence());
            break;
        case WireHeader::Kind::control:
            control(Control::decode(payload));
            break;
        case WireHeader::Kind::blob:
            clipboard_.blob(payload);
            break;
        case WireHeader::Kind::microphone:
            microphone_.frame(payload);
            break;
        case WireHeader::Kind::video:
        case WireHeader::Kind::audio:
            // Picture and sound flow towards the device, so either kind coming from it breaks the
            // protocol; the throw lands in the catch below and ends the session.
            throw KavriError::invalid("Unexpected client payload");
        }
    } catch (const std::exception&) {
        fail(std::current_exception());
    }
}

void HostPipeline::tellMicrophone() {
    // This check must come before tell, which marks the change as told. A change taken from it
    // before "ready" has gone out, and then not sent, would be lost.
    if (!started_ || !readySent_ || closed_) return;
    if (auto message = microphone_.tell()) sendIgnoringErrors(*message);
}

void HostPipeline::setMicrophone(MicrophoneWriter writer, bool inUse) {
    assertOnQueue(*queue_);
    microphone_.configure(std::move(writer), inUse);
    tellMicrophone();
}

void HostPipeline::transportClosed(std::exception_ptr error) {
    assertOnQueue(*queue_);
    if (closed_) return;
    sessionLog_.notice(std::string("Host transport closed; errorPresent=") + (error ? "true" : "false"));
    // close calls the observer, which may let go of the pipeline; this reference keeps it alive
    // until the function returns.
    auto self = shared_from_this();
    close();
}

// Silence has two stages. For a device last heard at 0 s, the first tick after 2 s releases the
// input it holds, the following ticks repeat that, and the first tick after 8 s ends the session.
// The stall check catches the other case, a device that still sends while its video makes no
// progress. Silence is tested first, so when both apply the failure is the expired lease.
void HostPipeline::livenessTick() {
    assertOnQueue(*queue_);
    if (closed_) return;
    double at = now();
    double silence = at - lastReceive_;
    if (silence > releaseAfterSilence) {
        input_.cancelAll();
    }
    if (silence > silenceLimit) return fail(std::make_exception_ptr(LeaseExpired()));
    if (video_->isStalled(at, videoProgressLimit)) return fail(std::make_exception_ptr(VideoProgressExpired()));
    report(statusText(), started_);
}

std::string HostPipeline::statusText() const {
    assertOnQueue(*queue_);
    if (!started_) return L("연결 준비 중");
    if (offered_.inputOnly) return L("트랙패드 연결됨");
    const auto size = video_->resolution();
    return L("iPad 연결됨 · %lld×%lld", {std::int64_t{size.width}, std::int64_t{size.height}});
}

// closed_ is read again between the steps, so a step that ends the pipeline also stops the rest of
// the tick.
void HostPipeline::cursorTick() {
    assertOnQueue(*queue_);
    if (closed_) return;
    refreshOwnedDisplayState();
    if (closed_) return;
    // The pointer chooses the display only while nothing else does: a resize under way restarts
    // capture itself, and a leased virtual display has to stay the one captured.
    if (started_ && video_->isReady() && !resizeInFlight_ && !displayLease_) followPointer();
    if (closed_) return;
    publishCursor();
}

void HostPipeline::publishCursor() {
    assertOnQueue(*queue_);
    if (!started_ || !input_.usesLocalCursor() || closed_) return;
    const auto size = video_->resolution();
    auto message = input_.cursor(DisplaySystem::current().displayBounds(displayID_),
                                 kavri::Size{static_cast<double>(size.width), static_cast<double>(size.height)});
    if (!message) return;
    try {
        peer_->send(*message);
    } catch (const std::exception&) {
        fail(std::current_exception());
    }
}

// Moves capture to the screen under the pointer once it has rested there for displaySwitchDwell.
// If another screen is first seen at 10.00 s, a tick at 10.20 s changes nothing and the first tick
// from 10.25 s on switches. Going on to a third screen restarts the wait, and returning to the
// captured screen, or leaving all known ones, clears it.
void HostPipeline::followPointer() {
    auto layout = DisplayLayout::current();
    auto position = input_.cursorPosition();
    auto pointed = layout.screen(position);
    bool capturedPresent = false;
    for (const auto& screen : layout.screens) capturedPresent = capturedPresent || screen.id == displayID_;
    // The captured display has left the layout, so no wait applies. Capture moves at once, to the
    // main display if the pointer is on no known screen.
    if (!capturedPresent) {
        switchCandidate_.reset();
        beginCapture(pointed ? pointed->id : DisplaySystem::current().mainDisplayID());
        return;
    }
    if (!pointed || pointed->id == displayID_) {
        switchCandidate_.reset();
        return;
    }
    double at = now();
    if (!switchCandidate_ || switchCandidate_->first != pointed->id) {
        switchCandidate_ = std::make_pair(pointed->id, at);
        return;
    }
    if (at - switchCandidate_->second >= displaySwitchDwell) {
        switchCandidate_.reset();
        beginCapture(pointed->id);
    }
}

// The two expiries are settled first because they have nothing to do with permission. For any
// other error a missing screen recording permission is reported as the cause, with a code of its
// own; if the permission is there, the device gets code 0 and the general text. A permission
// function that is passed in replaces the system's own check.
std::pair<std::uint16_t, std::string> HostPipeline::failure(const std::exception_ptr& error,
                                                            const std::function<bool()>& screenRecordingPermitted) {
    if (holds<VideoProgressExpired>(error)) return {0, L(Control::FailureText::sessionFailed)};
    if (holds<LeaseExpired>(error)) return {0, L(Control::FailureText::deviceSilent)};
    bool permitted = screenRecordingPermitted ? screenRecordingPermitted() : ScreenSource::permissionGranted();
    if (permitted) return {0, L(Control::FailureText::sessionFailed)};
    return {Control::screenRecordingCode, L(Control::FailureText::screenRecording)};
}

void HostPipeline::fail(std::exception_ptr error) {
    assertOnQueue(*queue_);
    if (closed_) return;
    char line[256];
    std::snprintf(line, sizeof line, "Host session failed: %s; outstandingVideo=%ld; receiveAge=%f",
                  failureReason(error), static_cast<long>(video_->outstanding()), now() - lastReceive_);
    sessionLog_.notice(line);
    auto [code, text] = failure(error, environment_->screenRecordingPermitted);
    Control message = Control::failure(code, text);
    message.features = Control::displayFeatures(displayState_);
    // Held across the closes, whose callbacks let the session drop this pipeline.
    auto self = shared_from_this();
    // The notice goes out behind the frame being written, ahead of the video still waiting, and
    // the connection ends once it is out or within a second: a stalled stream is exactly when
    // the device needs to learn why.
    peer_->onClose = nullptr;
    try {
        peer_->close(message, Peer::Queued::dropVideo);
    } catch (const std::exception&) {
        // The pipeline closes anyway.
    }
    close();
    // Comes after close, which has just reported the waiting status, so that the failure text is
    // the last one the observer gets from here.
    report(text, false);
}

void HostPipeline::replace() {
    assertOnQueue(*queue_);
    if (closed_) return;
    sessionLog_.notice("Host session replaced by an authenticated connection");
    auto self = shared_from_this();
    // Only a device that offered the hand-off is sent the reason; for the others close ends the
    // connection without a notice.
    if (offered_.handoff) {
        peer_->onClose = nullptr;
        try {
            peer_->close(Control::failure(Control::replacedCode, L(Control::FailureText::replaced)));
        } catch (const std::exception&) {
            // The pipeline closes anyway.
        }
    }
    close();
}

void HostPipeline::closeRemoved() {
    assertOnQueue(*queue_);
    if (closed_) return;
    auto self = shared_from_this();
    // Cleared first, so that closing the peer cannot come back through transportClosed; the
    // teardown is called directly below instead.
    peer_->onClose = nullptr;
    try {
        peer_->close(Control::failure(Control::removedCode));
    } catch (const std::exception&) {
        // The connection closes anyway.
    }
    close();
}

const Uuid& HostPipeline::connectionID() const {
    assertOnQueue(*queue_);
    return connectionID_;
}

std::optional<std::uint32_t> HostPipeline::leasedDisplay() const {
    assertOnQueue(*queue_);
    if (!displayLease_) return std::nullopt;
    return displayLease_->displayID();
}

const HostDirectRoute& HostPipeline::route() const {
    assertOnQueue(*queue_);
    return route_;
}

HostInputChannel& HostPipeline::input() {
    assertOnQueue(*queue_);
    return input_;
}

void HostPipeline::close() {
    assertOnQueue(*queue_);
    if (closed_) return;
    auto self = shared_from_this();
    route_.close();
    if (displayLease_) displayLease_->revokeRecoveryAuthority();
    // Set before the clipboard, the timers, the input and the peer are shut down, so a call that
    // comes back into close or fail from one of them returns at its first check.
    closed_ = true;
    clipboard_.close();
    // Either handle is null if begin was never called.
    for (auto* handle : {&cursorTimer_, &timer_}) {
        if (*handle) (*handle)->cancel();
        handle->reset();
    }
    input_.cancelAll();
    peer_->onClose = nullptr;
    peer_->close();
    microphone_.close();
    // The lease goes only once capture on it has stopped.
    video_->close(std::exchange(displayLease_, nullptr));
    // By now closed_ is set and displayLease_ is empty, so an observer that asks for the leased
    // display from inside onClosed is told there is none.
    if (auto observer = observer_.lock()) observer->onClosed(*this);
    report(L("연결 대기 중"), false);
}

// The observer is held weakly, so a report made after the session has gone is simply dropped.
void HostPipeline::report(const std::string& status, bool isStarted) {
    if (auto observer = observer_.lock())
        observer->onChange(*this, video_->framesSent(), video_->framesDropped(), input_.inputs(), status, isStarted);
}

// Unlike publishCursor, a send that throws here does not fail the pipeline.
void HostPipeline::sendIgnoringErrors(const Control& message) {
    try {
        peer_->send(message);
    } catch (const std::exception&) {
        // A connection that cannot take it ends through its own close.
    }
}

HostVideoDiagnostics HostPipeline::videoDiagnostics(double at) const {
    assertOnQueue(*queue_);
    return video_->diagnostics(at);
}

const HostVideoStream& HostPipeline::video() const {
    assertOnQueue(*queue_);
    return *video_;
}

void HostPipeline::setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder) {
    assertOnQueue(*queue_);
    // The input channel gets a copy and the video stream takes the pointer by move, so this order
    // matters: reversed, the input channel would receive an empty pointer.
    input_.setVideoFrameTrace(recorder);
    video_->setVideoFrameTrace(std::move(recorder));
}

// followPointer compares the pointer's screen with displayID_ and publishCursor takes the
// display's bounds from it, so it has to change together with the input channel's display.
void HostPipeline::videoCapturing(std::uint32_t display) {
    displayID_ = display;
    input_.setDisplay(display, displayLease_ ? std::optional(displayLease_->displayID()) : std::nullopt);
}

void HostPipeline::videoSized(StreamResolution size) {
    input_.setPictureSize(kavri::Size{static_cast<double>(size.width), static_cast<double>(size.height)});
}

// "Ready" is dealt with before finishResize, which may start a waiting resize and with it another
// restart of capture.
void HostPipeline::videoReady() {
    publishReady();
    finishResize();
}

void HostPipeline::videoFailed(std::exception_ptr error) { fail(std::move(error)); }

}  // namespace kavri
