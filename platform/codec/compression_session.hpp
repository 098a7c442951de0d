#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/media/media_time.hpp"
#include "platform/media/pixel_buffer.hpp"
#include "platform/media/sample_buffer.hpp"

namespace kavri {

struct EncoderRequirements {
    bool requireHardwareAcceleratedEncoder = false;
    bool enableLowLatencyRateControl = false;
};

struct ProfileLevel {
    static constexpr std::string_view h264HighAuto = "H264_High_AutoLevel";
    static constexpr std::string_view hevcMainAuto = "HEVC_Main_AutoLevel";
    static constexpr std::string_view hevcMain44410Auto = "HEVC_Main44410_AutoLevel";
};

// Session properties; only those present are changed.
struct CompressionProperties {
    std::optional<bool> realTime;
    std::optional<bool> allowFrameReordering;
    std::optional<std::string> profileLevel;
    std::optional<int> expectedFrameRate;
    std::optional<int> averageBitRate;
    std::optional<int> maxKeyFrameInterval;
    std::optional<double> maxKeyFrameIntervalDuration;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> transferFunction;
    std::optional<std::string> yCbCrMatrix;
};

struct FrameProperties {
    bool forceKeyFrame = false;
};

// Called once for every submitted frame, in submission order, on the session's own thread:
// the frame's reference, a status, information flags and the compressed sample (null on error).
using CompressionOutputHandler = std::function<void(std::optional<std::uint64_t> frameReference, std::int32_t status,
                                                    std::uint32_t infoFlags, std::shared_ptr<const SampleBuffer>)>;

// A real-time video compression session: BGRA images in; one compressed sample per image out,
// with its parameter sets in the format description and the units behind 4-byte big-endian
// lengths. Methods may be called from any one thread at a time; outputs arrive on the
// session's thread and never after `invalidate` has returned.
class CompressionSession {
public:
    virtual ~CompressionSession() = default;

    // Returns a status; `session` is set only on success. `codecType` is 'avc1' or 'hvc1'.
    static std::int32_t create(std::int32_t width, std::int32_t height, std::uint32_t codecType,
                               const std::optional<EncoderRequirements>& encoderRequirements,
                               CompressionOutputHandler handler, std::shared_ptr<CompressionSession>& session);

    virtual std::int32_t setProperties(const CompressionProperties& properties) = 0;
    virtual std::int32_t prepareToEncodeFrames() = 0;
    // Takes a reference to `image`; the caller must not change it until its output arrives.
    virtual std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> image, MediaTime presentationTime,
                                     MediaTime duration, const FrameProperties& properties,
                                     std::optional<std::uint64_t> frameReference) = 0;
    // Returns once every frame submitted before the call has been output. An invalid time means all.
    virtual std::int32_t completeFrames(MediaTime until) = 0;
    // Drops frames not yet encoded (without output) and ends the session.
    virtual void invalidate() = 0;
};

}  // namespace kavri
