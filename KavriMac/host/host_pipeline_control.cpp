#include <algorithm>

#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/displays/display_brightness.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/session_features.hpp"
#include "KavriMac/wire/video_frame_window.hpp"
#include "core/kavri_error.hpp"
#include "core/localization.hpp"

namespace kavri {
namespace {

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
    assertOnQueue(*queue);
    using Kind = Control::Kind;
    if (message.kind == Kind::hello) {
        if (started) throw KavriError::invalid("Duplicate session hello");
        return hello(message);
    }
    if (!started) throw KavriError::invalid("Session hello required");
    switch (message.kind) {
    case Kind::enroll:
        return enroll(message);
    case Kind::ping:
        peer->send(Control(Kind::pong));
        return;
    case Kind::microphone:
        return microphone_.reply(message.code);
    case Kind::clipboard:
        return clipboard_.clipboard(message);
    case Kind::history:
        // The device keeps its session; a notice that cannot be sent fails it.
        if (auto notice = clipboard_.history(message)) peer->send(*notice);
        return;
    case Kind::brightness:
        return brightness(message);
    case Kind::display:
        if (message.code == Control::resizeCode) {
            auto size = usesNativeResolution ? Control::requestedResize(message) : std::nullopt;
            if (!size) throw KavriError::invalid("Unadvertised resize");
            return resize(Size{static_cast<int>(size->width), static_cast<int>(size->height)});
        }
        if (wantsWindowRecovery && message.code == Control::bringWindowsCode) return recoverWindows();
        throw KavriError::invalid("Unadvertised display action");
    case Kind::systemAction:
        return systemAction(message.code);
    default:
        if (isInput(message.kind)) return applyInput(message);
        throw KavriError::invalid("Unexpected control message");
    }
}

void HostPipeline::hello(const Control& message) {
    const std::string features = message.features.value_or("");
    const auto offered = SessionFeatures::parse(features);
    inputOnly = offered.inputOnly;
    auto device = DeviceIdentity::parse(features);
    auto self = shared_from_this();

    switch (route_.hello(features, device, offered.directEnroll)) {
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
        observer->onHello(*this, inputOnly ? HostSeatRole::input : HostSeatRole::screen, device);
    if (closed) return;

    const bool localCursor = message.text == Capability::localCursor;
    video_->negotiate({.framesPerSecond = static_cast<int>(message.framesPerSecond.value_or(60)),
                       .maximumVideoWindow = static_cast<int>(VideoFrameWindow::negotiated(features)),
                       .hevc = offered.hevc,
                       .hevc444 = HEVC444Capability::parse(features),
                       .audio = offered.audio && !inputOnly,
                       .localCursor = localCursor});
    if (auto native = Control::requestedNativeVideoSize(features)) {
        Size size{static_cast<int>(native->width), static_cast<int>(native->height)};
        usesNativeResolution = !inputOnly;
        requestedVideoSize = size;
        if (!inputOnly) {
            requestedDisplayMode = Control::requestedDisplayMode(features).value_or(RemoteDisplayMode::automatic);
            std::optional<HostDisplaySelection> selection;
            if (displayProvider)
                selection = displayProvider(HostDisplayRequest{size.first, size.second, video_->requestedFramesPerSecond(), requestedDisplayMode});
            displayLease = selection ? selection->lease : nullptr;
            if (selection) {
                displayState = selection->state;
            } else {
                displayState = {RemoteDisplayMode::mirror, requestedDisplayMode == RemoteDisplayMode::mirror
                                                               ? RemoteDisplayStatus::ready
                                                               : RemoteDisplayStatus::virtualUnavailable};
            }
            if (displayLease) displayID = displayLease->displayID();
        }
    } else {
        usesNativeResolution = false;
        if (auto asked = Control::requestedVideoSize(features))
            requestedVideoSize = Size{static_cast<int>(asked->width), static_cast<int>(asked->height)};
        else
            requestedVideoSize.reset();
    }
    input_.negotiate(offered, localCursor);
    wantsWindowRecovery = offered.windowRecovery;
    microphone_.negotiate(offered.microphone && !inputOnly);
    wantsHandoff = offered.handoff;
    clipboard_.negotiate(offered);
    started = true;

    if (inputOnly || !captureEnabled) {
        publishReady();
    } else {
        video_->start(displayID, {requestedVideoSize, usesNativeResolution});
    }
    if (closed) return;
    publishCursor();
    if (closed) return;
    if (auto observer = observer_.lock()) observer->onSeated();
}

void HostPipeline::applyInput(const Control& message) {
    auto observer = observer_.lock();
    auto admit = [&] { return !observer || observer->admitInput(*this); };
    HostInputChannel::Confinement confinement;
    if (inputOnly) confinement = [&] { return observer ? observer->sharedDisplay() : std::nullopt; };
    if (auto notice = input_.apply(message, admit, confinement)) peer->send(*notice);
}

void HostPipeline::systemAction(std::uint16_t code) {
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    auto notice = input_.systemAction(code, [weak, sessionQueue = queue](bool success, std::int64_t generation) {
        sessionQueue->post([weak, success, generation] {
            auto self = weak.lock();
            if (!self || self->closed || !self->input_.systemActionDone(generation)) return;
            if (!success) self->sendIgnoringErrors(Control::failure(Control::systemActionUnavailableCode));
        });
    });
    if (notice) peer->send(*notice);
}

void HostPipeline::brightness(const Control& message) {
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    auto sessionQueue = queue;
    bool setting = message.code == 1;
    double level = message.x;
    environment->main->post([weak, sessionQueue, setting, level] {
        auto& brightness = sharedBrightness();
        if (setting) brightness.set(level);
        Control reply(Control::Kind::brightness, brightness.level, 0, static_cast<std::uint16_t>(brightness.method));
        sessionQueue->post([weak, reply] {
            auto self = weak.lock();
            if (self && !self->closed) self->sendIgnoringErrors(reply);
        });
    });
}

void HostPipeline::recoverWindows() {
    if (windowRecoveryInFlight) return;
    windowRecoveryInFlight = true;
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    auto lease = displayLease;
    auto sessionQueue = queue;
    environment->background->post([weak, lease, sessionQueue] {
        HostWindowRecoveryResult result{0, 0, HostWindowRecoveryStatus::unavailable};
        if (lease && lease->recoverWindows()) result = lease->recoverWindows()();
        sessionQueue->post([weak, lease, result] {
            auto self = weak.lock();
            if (!self || self->closed) return;
            // The mark goes whatever lease the recovery ran on, so a later request is served;
            // only a reply for a lease the pipeline no longer holds is left out.
            self->windowRecoveryInFlight = false;
            self->refreshOwnedDisplayState();
            if (self->closed || self->displayLease != lease) return;
            Control reply(Control::Kind::display, std::min(result.moved, windowRecoveryCountCap),
                          std::min(result.skipped, windowRecoveryCountCap), Control::windowRecoveryReplyCode, false,
                          std::string(toString(result.status)));
            self->sendIgnoringErrors(reply);
        });
    });
}

void HostPipeline::showCompanion(const std::optional<HostCompanion>& companion) {
    assertOnQueue(*queue);
    if (!started || !wantsCompanion_ || closed) return;
    if (companionShown_ && shownCompanion_ == companion) return;
    companionShown_ = true;
    shownCompanion_ = companion;
    sendIgnoringErrors(Control::companion(companion ? companion->kind : std::nullopt, companion.has_value()));
}

std::optional<DeviceKind> HostPipeline::deviceKind() const {
    assertOnQueue(*queue);
    return deviceKind_;
}

}  // namespace kavri
