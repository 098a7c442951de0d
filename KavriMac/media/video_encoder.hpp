#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/media/stream_color.hpp"
#include "KavriMac/media/video_color_metadata.hpp"
#include "KavriMac/wire/wire_header.hpp"
#include "core/kavri_error.hpp"
#include "platform/codec/compression_session.hpp"

namespace kavri {

// The platform would not make or set up a compression session for these settings: another
// codec, profile or size may still be given, so a caller with candidates tries the next.
class EncoderRefused : public KavriError {
public:
    explicit EncoderRefused(const KavriError& failure) : KavriError(failure) {}
};

// One hardware compression session for one capture: checks each captured buffer's colour tags
// against the stream colour, submits it, and turns every compressed sample into one wire video
// payload that carries the codec's parameter sets.
//
// Creation, encode and setBitRate run on the pipeline's session queue; finish and invalidate on
// the clean-up queue. onFrame and onError are called on the session's output thread.
class VideoEncoder {
public:
    using FrameCallback = std::function<void(std::vector<std::uint8_t> payload, bool keyframe, std::uint64_t timestamp)>;
    using ErrorCallback = std::function<void(const KavriError& error)>;

    // Makes the platform's session, as CompressionSession::create does.
    using SessionMaker = std::function<std::int32_t(
        std::int32_t width, std::int32_t height, std::uint32_t codecType,
        const std::optional<EncoderRequirements>& encoderRequirements, CompressionOutputHandler handler,
        std::shared_ptr<CompressionSession>& session)>;

    static constexpr int defaultBitRate = 12'000'000;

    // What one encoder is made for.
    struct Settings {
        int width = 0;
        int height = 0;
        int fps = 60;
        VideoCodec codec = VideoCodec::h264;
        int bitRate = defaultBitRate;
        StreamColor color = StreamColor::sRGB;
        HEVCProfile hevcProfile = HEVCProfile::main;
        bool requireHardware = true;
        // Asked first when hardware is required; the encoder falls back to plain rate control.
        bool lowLatencyRateControl = true;
    };

    // Throws "HEVC profile requires HEVC codec" for settings no encoder could take, and
    // EncoderRefused with the last session failure when the platform refuses them; whatever
    // `makeSession` throws passes through. Tests give their own `makeSession`.
    static std::shared_ptr<VideoEncoder> create(const Settings& settings,
                                                const SessionMaker& makeSession = &CompressionSession::create);
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    void setBitRate(int bitRate);
    // Throws "encoder invalidated", a colour mismatch, or the "submit frame" status. The buffer
    // may gain the colour tags it lacks.
    void encode(const std::shared_ptr<PixelBuffer>& pixelBuffer, MediaTime timestamp, bool keyframe,
                std::optional<VideoFrameTraceToken> traceToken = std::nullopt);
    // Returns when every submitted frame has been emitted.
    void finish();
    void invalidate();

    VideoCodec codec() const { return codec_; }
    int bitRate() const { return bitRate_; }
    StreamColor color() const { return color_; }
    HEVCProfile hevcProfile() const { return hevcProfile_; }
    bool usesLowLatencyRateControl() const { return usesLowLatencyRateControl_; }
    // Read from any thread; written by the output thread.
    std::optional<VideoColorMetadata> encodedColorMetadata() const;

    void setOnFrame(FrameCallback callback);
    void setOnError(ErrorCallback callback);
    void setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder);

private:
    struct TraceRequest {
        std::shared_ptr<VideoFrameTraceRecorder> recorder;
        VideoFrameTraceToken token;
    };

    VideoEncoder(VideoCodec codec, int bitRate, StreamColor color, HEVCProfile hevcProfile);

    static std::int32_t open(const std::shared_ptr<VideoEncoder>& encoder, const SessionMaker& makeSession, int width,
                             int height, int fps, bool requireHardware, bool lowLatency,
                             std::shared_ptr<CompressionSession>& session);
    void output(std::optional<std::uint64_t> reference, std::int32_t status, std::uint32_t infoFlags,
                const std::shared_ptr<const SampleBuffer>& sample);
    std::vector<std::uint8_t> payload(const SampleBuffer& sample);
    std::shared_ptr<CompressionSession> currentSession() const;

    mutable std::mutex sessionLock_;  // guards session_: encode and tear-down run on different queues
    std::shared_ptr<CompressionSession> session_;
    VideoCodec codec_;
    int bitRate_;
    StreamColor color_;
    HEVCProfile hevcProfile_;

    mutable std::mutex stateLock_;  // guards the callbacks, the recorder and encodedColorMetadata_
    std::optional<VideoColorMetadata> encodedColorMetadata_;
    FrameCallback onFrame_;
    ErrorCallback onError_;
    std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace_;

    std::mutex traceLock_;
    std::uint64_t nextTraceRequest_ = 0;
    std::map<std::uint64_t, TraceRequest> traceRequests_;

    bool usesLowLatencyRateControl_ = false;
};

}  // namespace kavri
