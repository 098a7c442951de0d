/*
 * Takes each control message from the device on the session queue and routes it to the pipeline's
 * input, video, clipboard, microphone and display parts. A hello must come first and only once: it
 * passes admission, settles what both sides use, picks the display and sets started_, which opens
 * the way for the other kinds. Brightness and window recovery run on other queues and post their
 * results back, holding the pipeline weakly so that pending work doesn't keep it alive. Callbacks
 * can close the pipeline midway, so closed_ is checked again after them.
 */
#include <algorithm>

#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/displays/display_brightness.hpp"
#include "KavriMac/media/hevc444_capability.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/session_features.hpp"
#include "KavriMac/wire/video_frame_window.hpp"
#include "core/kavri_error.hpp"
#include "core/localization.hpp"

namespace kavri {
namespace {

// A kind missing from this list is rejected by control() as unexpected, so a new input kind has to
// be added here as well.
bool isInput(Control::Kind kind) {
    switch (kind) {
    case Control::Kind::move:
    case Control::Kind::button:
    case Control::Kind::scroll:
    case Control::Kind::key:
    case Control::Kind::text:
    case Control::Kind::releaseAll:
    case Control::Kind::gesture:
    case Control::Kind::pen:
        return true;
    default:
        return false;
    }
}

}  // namespace

void HostPipeline::control(const Control& message) {
    assertOnQueue(*queue_);
    using Kind = Control::Kind;
    if (message.kind == Kind::hello) {
        if (started_) throw KavriError::invalid("Duplicate session hello");
        return hello(message);
    }
    // Everything below relies on the state hello() negotiated, so any other kind that arrives
    // earlier throws.
    if (!started_) throw KavriError::invalid("Session hello required");
    switch (message.kind) {
    case Kind::enroll:
        return enroll(message);
    case Kind::ping:
        peer_->send(Control(Kind::pong));
        return;
    case Kind::microphone:
        return microphone_.reply(message.code);
    case Kind::clipboard:
        return clipboard_.clipboard(message);
    case Kind::history:
        // The device keeps its session; a notice that cannot be sent fails it.
        if (auto notice = clipboard_.history(message)) peer_->send(*notice);
        return;
    case Kind::brightness:
        return brightness(message);
    case Kind::display:
        if (message.code == Control::resizeCode) {
            // Resizing is open only to a screen device that asked for a native size in its hello;
            // for others size stays empty and the message throws, as a malformed request does.
            auto size = usesNativeResolution_ ? Control::requestedResize(message) : std::nullopt;
            if (!size) throw KavriError::invalid("Unadvertised resize");
            return resize(Size{static_cast<int>(size->width), static_cast<int>(size->height)});
        }
        if (offered_.windowRecovery && message.code == Control::bringWindowsCode) return recoverWindows();
        throw KavriError::invalid("Unadvertised display action");
    case Kind::systemAction:
        return systemAction(message.code);
    default:
        if (isInput(message.kind)) return applyInput(message);
        throw KavriError::invalid("Unexpected control message");
    }
}

// Order matters here: admission comes before any seat or display is taken, negotiation before
// capture starts, and started_ turns true only once all parts are negotiated. A hello turned away
// by the route leaves started_ false.
void HostPipeline::hello(const Control& message) {
    const std::string features = message.features.value_or("");
    offered_ = SessionFeatures::parse(features);
    auto device = DeviceIdentity::parse(features);
    // Holds the pipeline for the whole call, since the observer may drop its own reference during
    // a callback or close.
    auto self = shared_from_this();

    switch (route_.hello(features, device, offered_.directEnroll)) {
    case HostDirectRoute::Admission::removed:
        return closeRemoved();
    case HostDirectRoute::Admission::unverified:
        return close();
    case HostDirectRoute::Admission::admitted:
        break;
    }
    deviceKind_ = device ? std::optional(device->kind) : std::nullopt;
    wantsCompanion_ = device.has_value();
    if (auto observer = observer_.lock())
        observer->onHello(*this, offered_.inputOnly ? HostSeatRole::input : HostSeatRole::screen, device);
    // The observer may have closed the pipeline while seating it; going on would lease a display
    // for a dead session.
    if (closed_) return;

    const bool localCursor = message.text == Capability::localCursor;
    // A missing frame rate counts as 60, and an input-only device gets no audio even if it offered
    // it.
    video_->negotiate({.framesPerSecond = static_cast<int>(message.framesPerSecond.value_or(60)),
                       .maximumVideoWindow = static_cast<int>(VideoFrameWindow::negotiated(features)),
                       .hevc = offered_.hevc,
                       .hevc444 = HEVC444Capability::parse(features),
                       .audio = offered_.audio && !offered_.inputOnly,
                       .localCursor = localCursor});
    // Example: a screen device asking for native 2560x1440 has that size stored and passed to
    // displayProvider_. An input-only device has the size stored too, but no display is requested
    // and resizing stays off.
    if (auto native = Control::requestedNativeVideoSize(features)) {
        Size size{static_cast<int>(native->width), static_cast<int>(native->height)};
        usesNativeResolution_ = !offered_.inputOnly;
        requestedVideoSize_ = size;
        if (!offered_.inputOnly) {
            requestedDisplayMode_ = Control::requestedDisplayMode(features).value_or(RemoteDisplayMode::automatic);
            std::optional<HostDisplaySelection> selection;
            // The request reads the frame rate back from video_, so negotiate() has to run before
            // this.
            if (displayProvider_)
                selection = displayProvider_(HostDisplayRequest{size.first, size.second,
                                                                video_->requestedFramesPerSecond(),
                                                                requestedDisplayMode_});
            displayLease_ = selection ? selection->lease : nullptr;
            if (selection) {
                displayState_ = selection->state;
            } else {
                // Without a selection the session mirrors. That is ready if mirroring was
                // requested; a request for automatic instead reports mirror with
                // virtualUnavailable, telling the device why it got no virtual display.
                displayState_ = {RemoteDisplayMode::mirror, requestedDisplayMode_ == RemoteDisplayMode::mirror
                                                                ? RemoteDisplayStatus::ready
                                                                : RemoteDisplayStatus::virtualUnavailable};
            }
            // Without a lease displayID_ keeps the value it already had.
            if (displayLease_) displayID_ = displayLease_->displayID();
        }
    } else {
        usesNativeResolution_ = false;
        if (auto asked = Control::requestedVideoSize(features))
            requestedVideoSize_ = Size{static_cast<int>(asked->width), static_cast<int>(asked->height)};
        else
            requestedVideoSize_.reset();
    }
    input_.negotiate(offered_, localCursor);
    microphone_.negotiate(offered_.microphone && !offered_.inputOnly);
    clipboard_.negotiate(offered_);
    // Set before capture starts, so if a later step throws, a second hello is still refused as a
    // duplicate.
    started_ = true;

    // With no capture to start, ready is published directly.
    if (offered_.inputOnly || !captureEnabled_) {
        publishReady();
    } else {
        video_->start(displayID_, {requestedVideoSize_, usesNativeResolution_});
    }
    if (closed_) return;
    publishCursor();
    if (closed_) return;
    if (auto observer = observer_.lock()) observer->onSeated();
}

// Both lambdas capture locals by reference, so they are valid only during apply(). Without an
// observer input is admitted; confinement is left empty for a screen device, whose pointer isn't
// bound to the shared display.
void HostPipeline::applyInput(const Control& message) {
    auto observer = observer_.lock();
    auto admit = [&] { return !observer || observer->admitInput(*this); };
    HostInputChannel::Confinement confinement;
    if (offered_.inputOnly) confinement = [&] { return observer ? observer->sharedDisplay() : std::nullopt; };
    if (auto notice = input_.apply(message, admit, confinement)) peer_->send(*notice);
}

void HostPipeline::systemAction(std::uint16_t code) {
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    auto notice = input_.systemAction(code, [weak, sessionQueue = queue_](bool success, std::int64_t generation) {
        // Hops back to the session queue before touching closed_ or input_. A completion whose
        // generation input_ doesn't accept is dropped, and success sends nothing.
        sessionQueue->post([weak, success, generation] {
            auto self = weak.lock();
            if (!self || self->closed_ || !self->input_.systemActionDone(generation)) return;
            if (!success) self->sendIgnoringErrors(Control::failure(Control::systemActionUnavailableCode));
        });
    });
    if (notice) peer_->send(*notice);
}

// Code 1 sets the level first; any other code only reads. Both get a reply with the level read
// afterwards, on the main queue where the shared brightness is used.
void HostPipeline::brightness(const Control& message) {
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    auto sessionQueue = queue_;
    bool setting = message.code == 1;
    double level = message.x;
    environment_->main->post([weak, sessionQueue, setting, level] {
        auto& brightness = sharedBrightness();
        if (setting) brightness.set(level);
        const Control reply = Control::brightnessReply(brightness.level, static_cast<std::uint16_t>(brightness.method));
        sessionQueue->post([weak, reply] {
            auto self = weak.lock();
            if (self && !self->closed_) self->sendIgnoringErrors(reply);
        });
    });
}

void HostPipeline::recoverWindows() {
    // A request made while one is running is dropped without a reply.
    if (windowRecoveryInFlight_) return;
    windowRecoveryInFlight_ = true;
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    auto lease = displayLease_;
    auto sessionQueue = queue_;
    environment_->background->post([weak, lease, sessionQueue] {
        HostWindowRecoveryResult result{0, 0, HostWindowRecoveryStatus::unavailable};
        // With no lease, or a lease without a recovery function, the reply is 0 moved, 0 skipped
        // and unavailable.
        if (lease && lease->recoverWindows()) result = lease->recoverWindows()();
        sessionQueue->post([weak, lease, result] {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            // The mark goes whatever lease the recovery ran on, so a later request is served;
            // only a reply for a lease the pipeline no longer holds is left out.
            self->windowRecoveryInFlight_ = false;
            self->refreshOwnedDisplayState();
            if (self->closed_ || self->displayLease_ != lease) return;
            // Counts above windowRecoveryCountCap are reported as the cap.
            self->sendIgnoringErrors(Control::windowRecoveryReply(std::min(result.moved, windowRecoveryCountCap),
                                                                  std::min(result.skipped, windowRecoveryCountCap),
                                                                  std::string(toString(result.status))));
        });
    });
}

void HostPipeline::showCompanion(const std::optional<HostCompanion>& companion) {
    assertOnQueue(*queue_);
    if (!started_ || !wantsCompanion_ || closed_) return;
    // companionShown_ tells "nothing sent yet" from "sent that there is none", so a first empty
    // companion still goes out while repeats are skipped.
    if (companionShown_ && shownCompanion_ == companion) return;
    companionShown_ = true;
    shownCompanion_ = companion;
    sendIgnoringErrors(Control::companion(companion ? companion->kind : std::nullopt, companion.has_value()));
}

std::optional<DeviceKind> HostPipeline::deviceKind() const {
    assertOnQueue(*queue_);
    return deviceKind_;
}

}  // namespace kavri
