#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "KavriMac/device/session/client_video_timing_snapshot.hpp"
#include "KavriMac/diagnostics/video_frame_trace.hpp"
#include "KavriMac/media/video_color_metadata.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri {

// What a ClientSession tells its owner about the picture: the stream's rate and size, each
// decoded picture in order, its colour and decoder, and the periodic timing figures. Called on
// the session queue; the generation is the connection's. The owner may drop the session during a
// call. Every method does nothing unless the owner overrides it, except `picture`.
class ClientVideoObserver {
public:
    // Tells the host the picture was shown; may be called on any thread, once counts.
    using Acknowledge = std::function<void()>;

    virtual ~ClientVideoObserver() = default;

    virtual void frameRate(int framesPerSecond);
    virtual void videoSize(int width, int height, std::uint64_t generation);
    // One decoded picture; `token` names it in the frame trace. By default the picture counts as
    // shown at once.
    virtual void picture(std::shared_ptr<PixelBuffer> picture, std::uint64_t generation, VideoFrameTraceToken token,
                         Acknowledge acknowledge);
    virtual void videoColor(const VideoColorMetadata& metadata, std::uint64_t generation);
    virtual void decoderHardware(std::optional<bool> hardwareUsed, std::optional<std::int32_t> queryStatus,
                                 std::uint64_t generation);
    virtual void videoTiming(const ClientVideoTimingSnapshot& snapshot, std::uint64_t generation);
};

} // namespace kavri
