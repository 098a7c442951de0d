#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/media/stream_color.hpp"
#include "KavriMac/media/video_color_metadata.hpp"
#include "KavriMac/wire/wire_header.hpp"
#include "core/uuid_text.hpp"
#include "platform/codec/decompression_session.hpp"

namespace kavri {

// One decoded picture and what is known of the decoder that made it.
struct DecodedVideoFrame {
    std::shared_ptr<PixelBuffer> pixelBuffer;
    std::int64_t formatRevision = 0;
    std::optional<VideoColorMetadata> formatColorMetadata;
    std::optional<bool> hardwareUsed;
    std::optional<std::int32_t> hardwareQueryStatus;
    Uuid decoderID{};
    std::uint64_t timestamp = 0;
};

// A decode's outcome: the frame, or the error that ended it.
using DecodedVideoResult = std::variant<DecodedVideoFrame, std::exception_ptr>;

// The device's video decoder: wire video payloads in, BGRA pictures out, through one
// decompression session kept while the parameter sets stay byte-identical. Synchronous or
// asynchronous, as the first call decides.
//
// Decode calls and cancelPendingDecodes come from one serial queue at a time; the session's
// output may arrive on another thread. Asynchronous completions run on the thread that finishes
// the request: the session's output thread, the caller's for failures found while submitting, or
// the one that cancels or releases the decoder.
class VideoDecoder {
public:
    enum class DecodeMode { synchronous, asynchronous };
    using Completion = std::function<void(DecodedVideoResult result)>;

    static constexpr int maximumDimension = 8192;
    static constexpr std::int64_t maximumPixels = 16 * 1024 * 1024;

    explicit VideoDecoder(VideoCodec codec, bool requireHardware = false, std::int64_t maximumPendingFrames = 16);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    std::shared_ptr<PixelBuffer> decode(std::span<const std::uint8_t> data, std::uint64_t timestamp,
                                        std::optional<VideoFrameTraceToken> traceToken = std::nullopt);
    void decodeAsync(std::span<const std::uint8_t> data, std::uint64_t timestamp,
                     std::optional<VideoFrameTraceToken> traceToken, Completion completion);
    void cancelPendingDecodes();

    VideoCodec codec() const { return codec_; }
    const Uuid& decoderID() const { return decoderID_; }
    std::int64_t maximumPendingFrames() const { return maximumPendingFrames_; }
    const std::optional<VideoColorMetadata>& formatColorMetadata() const { return formatColorMetadata_; }
    std::int64_t formatRevision() const { return formatRevision_; }
    std::optional<bool> usesHardwareAcceleration() const { return usesHardwareAcceleration_; }
    std::optional<std::int32_t> hardwareQueryStatus() const { return hardwareQueryStatus_; }
    std::optional<std::int32_t> realTimePropertyStatus() const { return realTimePropertyStatus_; }
    std::optional<std::int32_t> realTimeQueryStatus() const { return realTimeQueryStatus_; }
    std::optional<bool> usesRealTime() const { return usesRealTime_; }
    std::size_t pendingAsyncCount() const;

    // The asynchronous request number after `last`: never 0, and none still in flight.
    static std::uint64_t nextRequestID(std::uint64_t last, const std::function<bool(std::uint64_t id)>& inFlight);

    std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace;

private:
    struct DisplayProfile {
        StreamColor color;
        ColorSpace space;
        std::vector<std::uint8_t> icc;
    };
    struct AsyncRequest {
        std::shared_ptr<const SampleBuffer> sample;
        std::uint64_t timestamp = 0;
        std::int64_t revision = 0;
        std::optional<VideoColorMetadata> metadata;
        std::optional<bool> hardwareUsed;
        std::optional<std::int32_t> hardwareQueryStatus;
        std::optional<DisplayProfile> profile;
        Uuid decoderID{};
        std::shared_ptr<VideoFrameTraceRecorder> traceRecorder;
        std::optional<VideoFrameTraceToken> traceToken;
        Completion completion;
    };
    // What the output handler reaches; it outlives a session that finishes late.
    struct Shared;

    void checkMode(DecodeMode mode);
    void prepareFormat(const std::vector<std::vector<std::uint8_t>>& sets);
    void retireSession();
    void createFormat(const std::vector<std::vector<std::uint8_t>>& sets);
    void cacheDisplayColorProfile();
    void queryHardwareAcceleration();
    std::shared_ptr<SampleBuffer> makeSample(std::span<const std::uint8_t> units, std::uint64_t timestamp) const;
    void drainPending(const std::string& error);
    static void completeDisplayColorProfile(PixelBuffer& image, const std::optional<DisplayProfile>& profile);

    const VideoCodec codec_;
    const bool requireHardware_;
    std::shared_ptr<DecompressionSession> session_;
    std::shared_ptr<const FormatDescription> format_;
    std::vector<std::vector<std::uint8_t>> lastSets_;
    std::shared_ptr<Shared> shared_;
    std::optional<VideoColorMetadata> formatColorMetadata_;
    std::int64_t formatRevision_ = 0;
    std::optional<bool> usesHardwareAcceleration_;
    std::optional<std::int32_t> hardwareQueryStatus_;
    std::optional<std::int32_t> realTimePropertyStatus_;
    std::optional<std::int32_t> realTimeQueryStatus_;
    std::optional<bool> usesRealTime_;
    std::optional<DisplayProfile> displayProfile_;
    std::optional<DecodeMode> decodeMode_;
    bool cancelled_ = false;
    const Uuid decoderID_;
    const std::int64_t maximumPendingFrames_;
};

}  // namespace kavri
