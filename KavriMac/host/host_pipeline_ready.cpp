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
    tellMicrophone();
    if (first && started && wantsHistory && !closed && history) {
        for (const auto& item : history->items()) sendIgnoringErrors(history->control(item, true));
    }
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
    if (!environment->makeCapture) return retireThenPrepare(display);
    if (!capture) capture = environment->makeCapture();
    if (!capture) return fail(std::make_exception_ptr(KavriError::invalid("Screen capture unavailable")));

    displayID = display;
    input->setDisplay(display);
    input->setConfinedDisplay(displayLease ? std::optional(displayLease->displayID()) : std::nullopt);
    needsKeyframe = true;

    HostCapturePreparation::Request request;
    request.displayID = display;
    if (requestedVideoSize)
        request.requestedVideoSize = Control::VideoSize{requestedVideoSize->first, requestedVideoSize->second};
    request.usesNativeResolution = usesNativeResolution;
    request.requestedFPS = requestedFPS;
    request.wantsHEVC = wantsHEVC;
    request.hevc444Capability = hevc444Capability;
    request.maximumVideoWindow = maximumVideoWindow;
    request.audio = wantsAudio;
    request.showsCursor = !usesLocalCursor;

    auto generation = ++captureGeneration;
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    capture->prepare(
        request,
        [weak, generation](std::vector<std::uint8_t> payload, bool keyframe, std::uint64_t timestamp) {
            if (auto self = weak.lock()) self->encoded(generation, std::move(payload), keyframe, timestamp);
        },
        [weak, generation](const HostCapturePreparation::Started& started) {
            if (auto self = weak.lock()) self->captureStarted(generation, started);
        },
        [weak, generation](std::exception_ptr error) {
            auto self = weak.lock();
            if (self && !self->closed && generation == self->captureGeneration) self->fail(std::move(error));
        });
}

void HostPipeline::captureStarted(std::uint64_t generation, const HostCapturePreparation::Started& started) {
    if (closed || generation != captureGeneration) return;
    bool sameStream = started.codec == streamCodec && started.fps == fps && started.resolution == outputResolution;
    if (!sameStream)
        rate = RateController(started.codec, started.fps,
                              static_cast<std::int64_t>(started.resolution.width) * started.resolution.height,
                              maximumVideoWindow);
    outputResolution = started.resolution;
    fps = started.fps;
    streamCodec = started.codec;
    streamProfile = started.hevcProfile;
    cadence = VideoCadence(fps, maximumVideoWindow);
    sendPacer = SendPacer(fps, 1.5);
    input->setPictureSize(kavri::Size{static_cast<double>(started.resolution.width),
                               static_cast<double>(started.resolution.height)});
    holdStreamingActivity();
    captureReady = true;
    publishReady();
    finishResize();
}

void HostPipeline::encoded(std::uint64_t generation, std::vector<std::uint8_t> payload, bool keyframe,
                           std::uint64_t timestamp) {
    if (closed || generation != captureGeneration || !captureReady) return;
    auto frameSequence = sequence++;
    double at = now();
    try {
        WireHeader header(WireHeader::Kind::video, keyframe, static_cast<std::int64_t>(payload.size()), frameSequence,
                          timestamp, streamCodec);
        inFlight.insert(frameSequence);
        videoProgress.sent(frameSequence, at);
        peer->send(header, payload);
    } catch (const std::exception&) {
        return fail(std::current_exception());
    }
    ++frames;
    rate.sent(frameSequence, at);
}

}  // namespace kavri
