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

const char* failureReason(const std::exception_ptr& error) {
    if (holds<VideoProgressExpired>(error)) return "videoProgressExpired";
    if (holds<LeaseExpired>(error)) return "leaseExpired";
    return "pipelineError";
}

}  // namespace

HostPipeline::HostPipeline(Setup setup)
    : peer(std::move(setup.peer)),
      queue(setup.environment->queue),
      environment(std::move(setup.environment)),
      captureEnabled(setup.captureEnabled),
      displayProvider(std::move(setup.displayProvider)),
      lastReceive(queue->now()),
      displayID(DisplaySystem::current().mainDisplayID()),
      observer_(std::move(setup.observer)),
      microphone_(queue, std::move(setup.microphoneWriter), setup.microphoneInUse),
      route_(queue, std::move(setup.route)),
      input_(queue, std::move(setup.input), std::move(setup.systemActions), setup.pointerHeight),
      // A raw this: the relay is the pipeline's member and asks for the link only inside the
      // pipeline's own calls.
      clipboard_(queue, environment, std::move(setup.history), [this] { return clipboardLink(); }),
      video_(std::make_shared<HostVideoStream>(HostVideoStream::Setup{.peer = peer,
                                                                      .environment = environment,
                                                                      .encoderCleanup = std::move(setup.encoderCleanup),
                                                                      .sendPacer = setup.sendPacer,
                                                                      .rate = std::move(setup.rate),
                                                                      .traceGeneration = setup.traceGeneration,
                                                                      .observer = this})) {}

HostPipeline::~HostPipeline() = default;

double HostPipeline::now() const { return queue->now(); }

DisplayBrightness& HostPipeline::sharedBrightness() {
    static DisplayBrightness shared;
    return shared;
}

void HostPipeline::begin() {
    assertOnQueue(*queue);
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    peer->onFrame = [weak](const WireHeader& header, std::vector<std::uint8_t> payload) {
        if (auto self = weak.lock()) self->frameArrived(header, std::move(payload));
    };
    peer->onClose = [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->transportClosed(std::move(error));
    };
    timer = queue->every(livenessInterval, [weak] {
        if (auto self = weak.lock()) self->livenessTick();
    });
    // The cursor timer's first deadline is now, then every 1/30 s.
    auto tick = [weak] {
        if (auto self = weak.lock()) self->cursorTick();
    };
    queue->post(tick);
    cursorTimer = queue->every(cursorInterval, tick);
}

void HostPipeline::frameArrived(const WireHeader& header, std::vector<std::uint8_t> payload) {
    assertOnQueue(*queue);
    if (closed) return;
    lastReceive = now();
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
            throw KavriError::invalid("Unexpected client payload");
        }
    } catch (const std::exception&) {
        fail(std::current_exception());
    }
}

void HostPipeline::tellMicrophone() {
    if (!started || !readySent || closed) return;
    if (auto message = microphone_.tell()) sendIgnoringErrors(*message);
}

void HostPipeline::setMicrophone(MicrophoneWriter writer, bool inUse) {
    assertOnQueue(*queue);
    microphone_.configure(std::move(writer), inUse);
    tellMicrophone();
}

void HostPipeline::transportClosed(std::exception_ptr error) {
    assertOnQueue(*queue);
    if (closed) return;
    sessionLog.notice(std::string("Host transport closed; errorPresent=") + (error ? "true" : "false"));
    auto self = shared_from_this();
    close();
}

void HostPipeline::livenessTick() {
    assertOnQueue(*queue);
    if (closed) return;
    double at = now();
    double silence = at - lastReceive;
    if (silence > releaseAfterSilence) {
        input_.cancelAll();
    }
    if (silence > silenceLimit) return fail(std::make_exception_ptr(LeaseExpired()));
    if (video_->isStalled(at, videoProgressLimit)) return fail(std::make_exception_ptr(VideoProgressExpired()));
    report(statusText(), started);
}

std::string HostPipeline::statusText() const {
    assertOnQueue(*queue);
    if (!started) return L("연결 준비 중");
    if (inputOnly) return L("트랙패드 연결됨");
    const auto size = video_->resolution();
    return L("iPad 연결됨 · %lld×%lld", {std::int64_t{size.width}, std::int64_t{size.height}});
}

void HostPipeline::cursorTick() {
    assertOnQueue(*queue);
    if (closed) return;
    refreshOwnedDisplayState();
    if (closed) return;
    if (started && video_->isReady() && !resizeInFlight && !displayLease) followPointer();
    if (closed) return;
    publishCursor();
}

void HostPipeline::publishCursor() {
    assertOnQueue(*queue);
    if (!started || !input_.usesLocalCursor() || closed) return;
    const auto size = video_->resolution();
    auto message = input_.cursor(DisplaySystem::current().displayBounds(displayID),
                                 kavri::Size{static_cast<double>(size.width), static_cast<double>(size.height)});
    if (!message) return;
    try {
        peer->send(*message);
    } catch (const std::exception&) {
        fail(std::current_exception());
    }
}

void HostPipeline::followPointer() {
    auto layout = DisplayLayout::current();
    auto position = input_.cursorPosition();
    auto pointed = layout.screen(position);
    bool capturedPresent = false;
    for (const auto& screen : layout.screens) capturedPresent = capturedPresent || screen.id == displayID;
    if (!capturedPresent) {
        switchCandidate.reset();
        beginCapture(pointed ? pointed->id : DisplaySystem::current().mainDisplayID());
        return;
    }
    if (!pointed || pointed->id == displayID) {
        switchCandidate.reset();
        return;
    }
    double at = now();
    if (!switchCandidate || switchCandidate->first != pointed->id) {
        switchCandidate = std::make_pair(pointed->id, at);
        return;
    }
    if (at - switchCandidate->second >= displaySwitchDwell) {
        switchCandidate.reset();
        beginCapture(pointed->id);
    }
}

std::pair<std::uint16_t, std::string> HostPipeline::failure(const std::exception_ptr& error,
                                                            const std::function<bool()>& screenRecordingPermitted) {
    if (holds<VideoProgressExpired>(error)) return {0, L(Control::FailureText::sessionFailed)};
    if (holds<LeaseExpired>(error)) return {0, L(Control::FailureText::deviceSilent)};
    bool permitted = screenRecordingPermitted ? screenRecordingPermitted() : ScreenSource::permissionGranted();
    if (permitted) return {0, L(Control::FailureText::sessionFailed)};
    return {Control::screenRecordingCode, L(Control::FailureText::screenRecording)};
}

void HostPipeline::fail(std::exception_ptr error) {
    assertOnQueue(*queue);
    if (closed) return;
    char line[256];
    std::snprintf(line, sizeof line, "Host session failed: %s; outstandingVideo=%ld; receiveAge=%f",
                  failureReason(error), static_cast<long>(video_->outstanding()), now() - lastReceive);
    sessionLog.notice(line);
    auto [code, text] = failure(error, environment->screenRecordingPermitted);
    Control message = Control::failure(code, text);
    message.features = Control::displayFeatures(displayState);
    // Held across the closes, whose callbacks let the session drop this pipeline.
    auto self = shared_from_this();
    // The notice goes out behind the frame being written, ahead of the video still waiting, and
    // the connection ends once it is out or within a second: a stalled stream is exactly when
    // the device needs to learn why.
    peer->onClose = nullptr;
    try {
        peer->close(message, Peer::Queued::dropVideo);
    } catch (const std::exception&) {
        // The pipeline closes anyway.
    }
    close();
    report(text, false);
}

void HostPipeline::replace() {
    assertOnQueue(*queue);
    if (closed) return;
    sessionLog.notice("Host session replaced by an authenticated connection");
    auto self = shared_from_this();
    if (wantsHandoff) {
        peer->onClose = nullptr;
        try {
            peer->close(Control::failure(Control::replacedCode, L(Control::FailureText::replaced)));
        } catch (const std::exception&) {
            // The pipeline closes anyway.
        }
    }
    close();
}

void HostPipeline::closeRemoved() {
    assertOnQueue(*queue);
    if (closed) return;
    auto self = shared_from_this();
    peer->onClose = nullptr;
    try {
        peer->close(Control::failure(Control::removedCode));
    } catch (const std::exception&) {
        // The connection closes anyway.
    }
    close();
}

const HostDirectRoute& HostPipeline::route() const {
    assertOnQueue(*queue);
    return route_;
}

HostInputChannel& HostPipeline::input() {
    assertOnQueue(*queue);
    return input_;
}

void HostPipeline::close() {
    assertOnQueue(*queue);
    if (closed) return;
    auto self = shared_from_this();
    route_.close();
    if (displayLease) displayLease->revokeRecoveryAuthority();
    closed = true;
    clipboard_.close();
    for (auto* handle : {&cursorTimer, &timer}) {
        if (*handle) (*handle)->cancel();
        handle->reset();
    }
    input_.cancelAll();
    peer->onClose = nullptr;
    peer->close();
    microphone_.close();
    // The lease goes only once capture on it has stopped.
    video_->close(std::exchange(displayLease, nullptr));
    if (auto observer = observer_.lock()) observer->onClosed(*this);
    report(L("연결 대기 중"), false);
}

void HostPipeline::report(const std::string& status, bool isStarted) {
    if (auto observer = observer_.lock())
        observer->onChange(*this, video_->framesSent(), video_->framesDropped(), input_.inputs(), status, isStarted);
}

void HostPipeline::sendIgnoringErrors(const Control& message) {
    try {
        peer->send(message);
    } catch (const std::exception&) {
        // A connection that cannot take it ends through its own close.
    }
}

HostVideoDiagnostics HostPipeline::videoDiagnostics(double at) const {
    assertOnQueue(*queue);
    return video_->diagnostics(at);
}

const HostVideoStream& HostPipeline::video() const {
    assertOnQueue(*queue);
    return *video_;
}

void HostPipeline::setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder) {
    assertOnQueue(*queue);
    input_.setVideoFrameTrace(recorder);
    video_->setVideoFrameTrace(std::move(recorder));
}

void HostPipeline::videoCapturing(std::uint32_t display) {
    displayID = display;
    input_.setDisplay(display, displayLease ? std::optional(displayLease->displayID()) : std::nullopt);
}

void HostPipeline::videoSized(StreamResolution size) {
    input_.setPictureSize(kavri::Size{static_cast<double>(size.width), static_cast<double>(size.height)});
}

void HostPipeline::videoReady() {
    publishReady();
    finishResize();
}

void HostPipeline::videoFailed(std::exception_ptr error) { fail(std::move(error)); }

}  // namespace kavri
