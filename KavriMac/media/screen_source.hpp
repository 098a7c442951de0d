#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/media/stream_color.hpp"
#include "KavriMac/media/stream_resolution.hpp"
#include "core/queue.hpp"
#include "platform/capture/capture_stream.hpp"

namespace kavri {

// Captures one display and hands every complete frame to its owner as a BGRA pixel buffer with
// its presentation time and the fraction of the picture that changed; with audio on, also the
// system sound. Single use: once stopped it never runs again.
//
// start, retarget and stop complete before they return; the owner runs them off its queue
// (they wait on the capture framework). onFrame and onAudio run on the queue given to start;
// onError on a thread of the framework's choosing. Make with std::make_shared.
class ScreenSource final : public CaptureStreamOutput,
                           public CaptureStreamDelegate,
                           public std::enable_shared_from_this<ScreenSource> {
public:
    using FrameCallback =
        std::function<void(std::shared_ptr<PixelBuffer> pixelBuffer, MediaTime presentationTime, double dirtyFraction)>;
    using AudioCallback = std::function<void(std::shared_ptr<SampleBuffer> sample)>;
    using ErrorCallback = std::function<void(const std::exception& error)>;

    // Set by the owner before start.
    FrameCallback onFrame;
    AudioCallback onAudio;
    ErrorCallback onError;
    std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace;

    // The screen-capture preflight; never prompts.
    static bool permissionGranted();
    static StreamColor color(DisplayID displayID);
    static StreamResolution resolution(DisplayID displayID, std::optional<StreamResolution::Request> requested,
                                       bool native);

    // Throws KavriError, CancellationError or the framework's error. `queue` must outlive the source.
    void start(int width, int height, Queue& queue, bool showsCursor, int fps, StreamColor color, bool audio,
               DisplayID displayID);
    // Throws "capture not running", "display disappeared" or the framework's error.
    void retarget(DisplayID displayID, StreamColor color, int width, int height, int fps);
    void stop();

    void stream(CaptureStream& stream, std::shared_ptr<SampleBuffer> sample, StreamOutputType type) override;
    void streamDidStop(CaptureStream& stream, const std::exception& error) override;

    // The dirty fraction of a screen sample (1 without a readable list).
    static double dirtyFraction(const SampleBuffer& sample);

private:
    void trace(const SampleBuffer& sample, const MediaDictionary& info);

    std::mutex lock_;  // guards stream_ and stopping_
    std::shared_ptr<CaptureStream> stream_;
    bool stopping_ = false;
    // Written by start and retarget, which the owner never runs at the same time.
    std::optional<StreamConfiguration> configuration_;
};

}  // namespace kavri
