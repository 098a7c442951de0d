#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/capability_list.hpp"
#include "KavriMac/wire/video_frame_window.hpp"

namespace kavri {

std::string HostPipeline::readyFeatures() const {
    std::vector<std::string> tokens;
    for (auto token : {Capability::product, Capability::clipboard, Capability::clipboardPush, Capability::gesture,
                       Capability::brightness, Capability::clipboardHistory, Capability::handoff})
        tokens.emplace_back(token);
    if (streamCodec == VideoCodec::hevc) tokens.emplace_back(Capability::hevc);
    if (wantsAudio) tokens.emplace_back(Capability::audio);
    if (microphone_.wantsMicrophone()) tokens.emplace_back(Capability::microphone);
    if (inputOnly) tokens.emplace_back(Capability::inputOnly);
    if (usesNativeResolution) {
        tokens.emplace_back(Capability::nativeResolution);
        tokens.emplace_back(Capability::resize);
    }
    if (displayLease) tokens.emplace_back(Capability::virtualDisplay);
    tokens.emplace_back(Capability::pen);
    tokens.emplace_back(Capability::systemActions);
    tokens.emplace_back(Control::displayFeatures(displayState));
    for (auto& token : route_.readyFeatures()) tokens.push_back(std::move(token));
    if (maximumVideoWindow == VideoFrameWindow::maximum) tokens.push_back(VideoFrameWindow::feature());
    if (wantsWindowRecovery && displayLease && displayLease->recoverWindows())
        tokens.emplace_back(Capability::windowRecovery);
    if (streamProfile == HEVCProfile::main44410) {
        if (auto full = HEVC444Capability::make(outputResolution.width, outputResolution.height, fps))
            tokens.push_back(full->feature());
    }
    return CapabilityList::join(tokens);
}

void HostPipeline::publishReady() {
    if (readySent && !requestedVideoSize && !hevc444Capability) return;
    bool first = !readySent;
    readySent = true;
    Control ready(Control::Kind::ready, outputResolution.width, outputResolution.height, 0, false, readyFeatures());
    ready.framesPerSecond = fps;
    ready.epoch = clipboard_.epoch();
    sendIgnoringErrors(ready);
    if (first && started && !closed) {
        for (const auto& item : clipboard_.replay()) sendIgnoringErrors(item);
    }
    tellMicrophone();
}

void HostPipeline::refreshOwnedDisplayState() {
    if (closed || !displayLease || !displayLease->currentState()) return;
    auto state = displayLease->currentState()();
    if (state == displayState) return;
    displayState = state;
    if (readySent) publishReady();
}

void HostPipeline::beginCapture(std::uint32_t display) {
    if (closed || encoderRetiring) return;
    captureReady = false;
    lastBuffer.reset();
    cadence = VideoCadence(fps, maximumVideoWindow);
    retireThenPrepare(display);
}

}  // namespace kavri
