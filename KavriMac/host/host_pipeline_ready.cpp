/*
 * Tells the device what the host offers and starts capture. readyFeatures() builds the token list
 * from the pipeline's present state, publishReady() sends it with the video size, and
 * refreshOwnedDisplayState() passes on a changed display state. The methods here assert the
 * pipeline's queue, so the fields they share are used without a lock.
 */
#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/capability_list.hpp"
#include "KavriMac/wire/video_frame_window.hpp"

namespace kavri {

std::string HostPipeline::readyFeatures() const {
    assertOnQueue(*queue_);
    std::vector<std::string> tokens;
    for (auto token : {Capability::product, Capability::clipboard, Capability::clipboardPush, Capability::gesture,
                       Capability::brightness, Capability::clipboardHistory, Capability::handoff})
        tokens.emplace_back(token);
    if (video_->codec() == VideoCodec::hevc) tokens.emplace_back(Capability::hevc);
    if (video_->capturesAudio()) tokens.emplace_back(Capability::audio);
    if (microphone_.wantsMicrophone()) tokens.emplace_back(Capability::microphone);
    if (offered_.inputOnly) tokens.emplace_back(Capability::inputOnly);
    if (usesNativeResolution_) {
        tokens.emplace_back(Capability::nativeResolution);
        tokens.emplace_back(Capability::resize);
    }
    if (displayLease_) tokens.emplace_back(Capability::virtualDisplay);
    tokens.emplace_back(Capability::pen);
    tokens.emplace_back(Capability::systemActions);
    tokens.emplace_back(Control::displayFeatures(displayState_));
    for (auto& token : route_.readyFeatures()) tokens.push_back(std::move(token));
    if (video_->maximumWindow() == VideoFrameWindow::maximum) tokens.push_back(VideoFrameWindow::feature());
    if (offered_.windowRecovery && displayLease_ && displayLease_->recoverWindows())
        tokens.emplace_back(Capability::windowRecovery);
    if (video_->profile() == HEVCProfile::main44410) {
        const auto size = video_->resolution();
        // make() can yield nothing for a size and frame rate; the token is then left out even
        // though the profile is main44410.
        if (auto full = HEVC444Capability::make(size.width, size.height, video_->framesPerSecond()))
            tokens.push_back(full->feature());
    }
    return CapabilityList::join(tokens);
}

void HostPipeline::publishReady() {
    assertOnQueue(*queue_);
    // The first ready gets past this check in any case. A repeat goes out when a resize has set a
    // size or full chroma is offered, and is dropped otherwise.
    if (readySent_ && !requestedVideoSize_ && !video_->offersFullChroma()) return;
    bool first = !readySent_;
    readySent_ = true;
    const auto size = video_->resolution();
    sendIgnoringErrors(
        Control::ready(size.width, size.height, video_->framesPerSecond(), clipboard_.epoch(), readyFeatures()));
    // Replayed with the first ready alone, so that a ready repeated after a resize does not send
    // the same items again.
    if (first && started_ && !closed_) {
        for (const auto& item : clipboard_.replay()) sendIgnoringErrors(item);
    }
    tellMicrophone();
}

void HostPipeline::refreshOwnedDisplayState() {
    assertOnQueue(*queue_);
    if (closed_ || !displayLease_ || !displayLease_->currentState()) return;
    // currentState() yields a callable, found non-empty above; the second pair of parentheses runs
    // it.
    auto state = displayLease_->currentState()();
    if (state == displayState_) return;
    displayState_ = state;
    // Before the first ready, storing the state is enough: readyFeatures() reads it when that
    // message is built.
    if (readySent_) publishReady();
}

void HostPipeline::beginCapture(std::uint32_t display) {
    assertOnQueue(*queue_);
    if (closed_) return;
    video_->beginCapture(display, {requestedVideoSize_, usesNativeResolution_});
}

}  // namespace kavri
