#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/host/encoder_candidates.hpp"
#include "KavriMac/host/host_encoder_cleanup.hpp"
#include "KavriMac/host/host_session_environment.hpp"
#include "KavriMac/host/host_video_diagnostics.hpp"
#include "KavriMac/host/host_video_stream_observer.hpp"
#include "KavriMac/host/rate_controller.hpp"
#include "KavriMac/host/send_pacer.hpp"
#include "KavriMac/host/video_progress_watchdog.hpp"
#include "KavriMac/media/hevc444_capability.hpp"
#include "KavriMac/media/stream_color.hpp"
#include "KavriMac/media/stream_resolution.hpp"
#include "KavriMac/media/video_cadence.hpp"
#include "KavriMac/wire/peer.hpp"
#include "core/logger.hpp"
#include "core/queue.hpp"
#include "platform/media/media_time.hpp"

namespace kavri {

class AudioEncoder;
class PixelBuffer;
class ProcessActivity;
struct SampleBuffer;
class ScreenSource;
class VideoEncoder;

// The screen of one pipeline as video on its peer: the capture source and the encoder (with its
// clean-up reservation), the cadence that hands captures to the encoder, the rate controller,
// the send pacer, the progress watchdog and the counters. The system audio the source captures
// rides along.
//
// Every operation runs on the session queue. The pipeline owns the stream; every callback the
// stream installs elsewhere holds it weakly, so a stream that is gone hears nothing more.
class HostVideoStream final : public std::enable_shared_from_this<HostVideoStream> {
public:
    using Size = std::pair<int, int>;

    // Pictures handed to the encoder and not yet out of it, at most: the cadence submits only
    // below this, so a slower encoder never builds a queue; captures wait in the cadence and the
    // newest replaces the one before. One, not two: with a second picture waiting the encoder
    // never idles, but that picture waits a whole encode. kavri-stream-bench at 1920x1080,
    // 60 fps, load average 58-64, one inside / two inside, fps and latency p50: HEVC stress
    // 5.2-5.6 / 6.2-7.0 fps, 199-200 / 281-290 ms; HEVC desktop 8.0 / 7.4 fps, 120 / 229 ms;
    // H.264 stress 24.8 / 29.7 fps, 41 / 75 ms; H.264 desktop 30.6 / 34.0 fps, 26 / 62 ms. The
    // rate that two inside gain comes back without the wait when a tick that found the encoder
    // full runs as its picture comes out (tickAwaitsEncoder): H.264 desktop at load 29-33,
    // 34.0-35.8 fps on ticks alone, 43.2-54.2 fps so.
    static constexpr std::size_t encoderPictures = 1;

    struct Setup {
        std::shared_ptr<Peer> peer;
        std::shared_ptr<const HostSessionEnvironment> environment;
        std::shared_ptr<HostEncoderCleanup> encoderCleanup;
        SendPacer sendPacer{60};
        RateController rate{VideoCodec::h264, 60};
        // The generation of this stream's trace tokens.
        std::uint64_t traceGeneration = 0;
        // The pipeline, which owns the stream and so outlives every call of it.
        HostVideoStreamObserver* observer = nullptr;
    };

    // What the device's hello asks of the stream.
    struct Wishes {
        int framesPerSecond = 60;
        int maximumVideoWindow = 16;
        bool hevc = false;
        std::optional<HEVC444Capability> hevc444;
        bool audio = false;
        // The device draws the pointer itself: the picture leaves it out.
        bool localCursor = false;
    };

    // What a capture is made for: the size the device asked for, if any, and whether at the
    // display's own pixels.
    struct Target {
        std::optional<Size> requestedSize;
        bool nativeResolution = false;
    };

    explicit HostVideoStream(Setup setup);
    ~HostVideoStream();
    HostVideoStream(const HostVideoStream&) = delete;
    HostVideoStream& operator=(const HostVideoStream&) = delete;

    // Takes the hello's wishes; captures nothing yet.
    void negotiate(const Wishes& wishes);
    // Starts streaming after the hello: the codec the device wished, a rate controller afresh,
    // capture on `display`.
    void start(std::uint32_t display, const Target& target);
    // (Re)starts capture on a display, once the encoder before has given back its pictures;
    // the observer hears when capture moves there.
    void beginCapture(std::uint32_t display, const Target& target);
    // An acknowledgement from the device; throws for a frame that is not outstanding.
    void acknowledged(std::uint32_t frameSequence);
    // Sent video has made no progress for `limit` seconds.
    bool isStalled(double now, double limit) const;
    // Installs a frame-trace recorder (or none) on the stream, its peer, its source and its
    // encoder; tokens of frames in flight go when the recorder does not record.
    void setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder);
    // Stops everything, once; the lease of the captured display (if any) is let go only once
    // capture has stopped.
    void close(std::shared_ptr<void> heldUntilCaptureStops);

    // Capture runs with the current encoder.
    bool isReady() const;
    // No capture is being restarted: a new one may begin.
    bool isSettled() const;
    StreamResolution resolution() const;
    int framesPerSecond() const;
    int requestedFramesPerSecond() const;
    int maximumWindow() const;
    VideoCodec codec() const;
    // The profile of the stream the encoder runs.
    std::optional<HEVCProfile> profile() const;
    bool capturesAudio() const;
    // The device takes full chroma at sizes it named: "ready" follows every capture.
    bool offersFullChroma() const;
    // Frames sent but not acknowledged.
    std::size_t outstanding() const;
    std::int64_t framesSent() const;
    std::int64_t framesDropped() const;
    HostVideoDiagnostics diagnostics(double now) const;

    // KAVRI_SEND_PACING and KAVRI_LOW_LATENCY_RC, read once per process: on unless exactly "0".
    static bool sendPacingEnabled();
    static bool lowLatencyRateControl();

private:
    double now() const;
    // The recorder while it records, else none.
    VideoFrameTraceRecorder* tracing() const;
    void fail(std::exception_ptr error);
    const std::shared_ptr<Queue>& captureQueue() const;
    void retireThenPrepare(std::uint32_t display, const Target& target);
    void prepareCapture(std::uint32_t display, const Target& target);
    // An encoder made for one candidate, with the rate controller it starts with.
    struct MadeEncoder {
        std::shared_ptr<VideoEncoder> encoder;
        EncoderCandidate candidate;
        RateController rate;
    };
    // The first of `candidates` the platform gives an encoder for. Throws the last refusal when
    // it refuses them all, and at once whatever else fails, which no other candidate mends.
    MadeEncoder makeEncoder(const std::vector<EncoderCandidate>& candidates, StreamColor color, int streamFPS) const;
    // The encoder's pictures and failure come back to the stream on its queue.
    void listen(const std::shared_ptr<VideoEncoder>& made);
    void startSource(std::uint32_t display, StreamColor color);
    void sourceStarted(const std::shared_ptr<ScreenSource>& ran, const std::shared_ptr<VideoEncoder>& with);
    void scheduleVideoCadence();
    // The cadence timer, ticking every interval from `firstTick` seconds on.
    void armCadenceTimer(double firstTick);
    // A tick of the timer, which then moves the timer's phase towards the captures'.
    void cadenceTimerFired();
    // Keeps the system from idle sleep while the stream runs; held until it closes.
    void holdStreamingActivity();
    void captureArrived(std::shared_ptr<PixelBuffer> buffer, MediaTime time);
    void cadenceTick();
    void submit(const std::shared_ptr<PixelBuffer>& buffer, MediaTime time, std::optional<std::int64_t> captureID);
    void encodedFrame(const std::shared_ptr<VideoEncoder>& from, std::vector<std::uint8_t> payload, bool keyframe,
                      std::uint64_t timestamp);
    void drainPacedSends();
    void sendEncoded(const std::shared_ptr<VideoEncoder>& from, std::uint32_t frameSequence,
                     const std::vector<std::uint8_t>& payload, bool keyframe, std::uint64_t timestamp,
                     VideoCodec codec);
    void audioArrived(const std::shared_ptr<ScreenSource>& from, const std::shared_ptr<AudioEncoder>& audio,
                      const SampleBuffer& sample);

    const std::shared_ptr<Peer> peer;
    const std::shared_ptr<Queue> queue;
    const std::shared_ptr<const HostSessionEnvironment> environment;
    HostVideoStreamObserver& observer;
    Logger sessionLog{"com.quendrall.kavri", "host-session"};
    bool closed = false;

    // Source and encoder.
    std::shared_ptr<ScreenSource> source;
    std::shared_ptr<VideoEncoder> encoder;
    const std::shared_ptr<HostEncoderCleanup> encoderCleanup;
    std::shared_ptr<HostEncoderCleanup::Reservation> encoderReservation;
    bool encoderRetiring = false;
    bool captureReady = false;
    bool needsKeyframe = true;
    // A capture has run: the next one retargets its source rather than making a new one.
    bool retargetsSource = false;
    std::shared_ptr<ProcessActivity> latencyActivity;

    // The stream as negotiated and as the encoder runs it.
    int fps = 60;
    int requestedFPS = 60;
    int maximumVideoWindow = 16;
    bool wantsHEVC = false;
    std::optional<HEVC444Capability> hevc444Capability;
    bool wantsAudio = false;
    bool usesLocalCursor = false;
    VideoCodec streamCodec = VideoCodec::h264;
    std::optional<HEVCProfile> streamProfile;
    StreamResolution outputResolution = StreamResolution::fullHD();

    // Cadence.
    VideoCadence cadence{60, 16};
    TimerHandle refreshTimer;
    std::shared_ptr<PixelBuffer> lastBuffer;
    MediaTime lastPTS = MediaTime::zero();
    MediaTime lastCapturePTS = MediaTime::zero();
    std::optional<MediaTime> previousSourcePTS;
    std::optional<double> lastCadenceTick;
    // The last tick found the encoder full; it runs again when a picture comes out.
    bool tickAwaitsEncoder = false;
    // When the newest capture arrived, which the timer's phase follows.
    std::optional<double> latestCaptureAt;

    // Frames between capture and acknowledgement.
    std::uint32_t sequence = 0;
    std::vector<std::uint32_t> pending;
    std::set<std::uint32_t> inFlight;
    std::map<std::uint32_t, double> encodingStartedAt;
    std::optional<double> encodeLatencySeconds;
    RateController rate;
    SendPacer sendPacer;
    std::vector<std::pair<double, std::function<void()>>> pacedSends;
    VideoProgressWatchdog videoProgress;

    // Frame trace.
    std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace;
    const std::uint64_t traceGeneration;
    std::map<std::uint32_t, VideoFrameTraceToken> traceTokens;
    std::int64_t traceCaptureOrdinal = 0;

    std::int64_t frames = 0;
    std::int64_t dropped = 0;
    HostVideoCounters counters;

    std::shared_ptr<AudioEncoder> audioEncoder;
    std::uint32_t audioSequence = 0;
};

}  // namespace kavri
