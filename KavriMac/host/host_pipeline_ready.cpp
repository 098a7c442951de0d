#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/wire/capability_list.hpp"
#include "KavriMac/wire/video_frame_window.hpp"
#include "core/kavri_error.hpp"

namespace kavri {

std::string HostPipeline::readyFeatures() const {
    std::vector<std::string> tokens = {"Trelmox",       "clipboard-v1",   "clippush-v1", "gesture-v1",
                                       "brightness-v1", "cliphistory-v1", "handoff-v1"};
    if (streamCodec == VideoCodec::hevc) tokens.emplace_back("hevc-v1");
    if (wantsAudio) tokens.emplace_back("audio-v1");
    if (wantsMicrophone) tokens.emplace_back(Control::microphoneCapability);
    if (inputOnly) tokens.emplace_back(Control::inputOnlyCapability);
    if (usesNativeResolution) {
        tokens.emplace_back(Control::nativeResolutionCapability);
        tokens.emplace_back(Control::resizeCapability);
    }
    if (displayLease) tokens.emplace_back("virtual-display-v1");
    tokens.emplace_back(Control::penCapability);
    tokens.emplace_back(Control::systemActionCapability);
    tokens.emplace_back(Control::displayFeatures(displayState));
    if (hostID) tokens.push_back("host-id-v1=" + uuidLowerText(*hostID));
    if (wantsEnrollment) tokens.emplace_back("direct-enroll-v1");
    if (maximumVideoWindow == VideoFrameWindow::maximum) tokens.emplace_back(VideoFrameWindow::capability);
    if (wantsWindowRecovery && displayLease && displayLease->recoverWindows())
        tokens.emplace_back(Control::windowRecoveryCapability);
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
    if (history) ready.epoch = history->epoch();
    sendIgnoringErrors(ready);
    if (first && started && wantsHistory && !closed && history) {
        for (const auto& item : history->items()) sendIgnoringErrors(history->control(item, true));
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
