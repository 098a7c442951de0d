/*
 * Carries the screen from capture to the wire: it picks an encoder, starts or retargets a source,
 * and keeps just the newest captured picture. A repeating cadence timer decides when that picture,
 * or a repeat of it, is encoded; the encoded frames return through the session queue, wait for
 * their paced turn and are sent. pending lists the pictures inside the encoder, oldest first, and
 * inFlight those still outstanding with the device, and both limit what the cadence may submit.
 * Encoded frames and start results are checked against the present encoder or source, so late
 * results of a replaced one do no harm to the new stream.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KavriMac/host/encoder_candidates.hpp"
#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/host/host_pipeline_errors.hpp"
#include "KavriMac/media/audio_encoder.hpp"
#include "KavriMac/media/host_display_lease.hpp"
#include "KavriMac/media/screen_source.hpp"
#include "KavriMac/media/video_encoder.hpp"
#include "core/kavri_error.hpp"
#include "platform/activity/process_activity.hpp"
#include "platform/media/image_buffer_keys.hpp"

namespace kavri {
namespace {

// True unless the variable says exactly "0".
bool switchOn(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || std::strcmp(value, "0") != 0;
}

// Paced sends due within this much of now go out in the same turn.
constexpr double paceSlack = 0.0005;
// Encoder timestamps are kept in nanoseconds, the unit of the wire header.
constexpr std::int32_t nanoseconds = 1'000'000'000;

// Cadence tick states in the trace.
constexpr std::int64_t tickDecided = 0;
// Closed, capture not running yet, the encoder being retired, or no picture captured so far.
constexpr std::int64_t tickNotReady = 1;
// A picture is there, but the cadence returned no decision.
constexpr std::int64_t tickBlocked = 2;

// Rounds to the nearest nanosecond, because truncating would lose one whenever the product falls
// just short of a whole number.
std::int64_t traceNanoseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

// A time that is not numeric gives no value, so the trace field stays empty instead of holding a
// meaningless number.
std::optional<std::int64_t> traceNanoseconds(MediaTime time) {
    auto converted = time.converted(nanoseconds);
    if (!converted.isNumeric()) return std::nullopt;
    return converted.value;
}

// A frame submitted while nothing was recording has no token, which is why a missing entry is a
// normal result.
std::optional<VideoFrameTraceToken> tokenOf(const std::map<std::uint32_t, VideoFrameTraceToken>& tokens,
                                            std::uint32_t frameSequence) {
    auto found = tokens.find(frameSequence);
    if (found == tokens.end()) return std::nullopt;
    return found->second;
}

}  // namespace

bool HostPipeline::sendPacingEnabled() {
    // Read once per process; changing the variable later has no effect.
    static const bool enabled = switchOn("KAVRI_SEND_PACING");
    return enabled;
}

bool HostPipeline::lowLatencyRateControl() {
    static const bool enabled = switchOn("KAVRI_LOW_LATENCY_RC");
    return enabled;
}

// Null both without a recorder and with one that is switched off, so callers need to test a single
// pointer. It is asked afresh at each stage, since the answer can change between submitting a
// frame and sending it.
VideoFrameTraceRecorder* HostPipeline::tracing() const {
    return videoFrameTrace && videoFrameTrace->isEnabled() ? videoFrameTrace.get() : nullptr;
}

void HostPipeline::setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder) {
    videoFrameTrace = std::move(recorder);
    peer->videoFrameTrace = videoFrameTrace;
    input_.setVideoFrameTrace(videoFrameTrace);
    peer->videoFrameTraceGeneration = traceGeneration;
    if (source) source->videoFrameTrace = videoFrameTrace;
    if (encoder) encoder->setVideoFrameTrace(videoFrameTrace);
    // Tokens serve only a recorder that records; none would ever take them out again.
    if (!tracing()) traceTokens.clear();
}

const std::shared_ptr<Queue>& HostPipeline::captureQueue() const {
    return environment->capture ? environment->capture : environment->background;
}

// Prepares capture on a display, after the current encoder has been finished and invalidated by
// the cleanup, or at once if there is no encoder or no reservation to hand over. encoderRetiring
// stays set in between and holds back cadenceTick, submit and sourceStarted, so no new picture
// enters the old encoder.
void HostPipeline::retireThenPrepare(std::uint32_t display) {
    if (!encoder || !encoderReservation) return prepareCapture(display);
    encoderRetiring = true;
    auto retiring = encoder;
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    encoderCleanup->retire(
        std::exchange(encoderReservation, nullptr),
        [retiring] {
            // Finishing comes before invalidating so that the pictures still inside can come out.
            // encodedFrame accepts them and takes them off pending, because encoder keeps pointing
            // to the old one until the completion below has run.
            retiring->finish();
            retiring->invalidate();
        },
        [weak, retiring, display, sessionQueue = queue] {
            // Pipeline state is touched only on the session queue, so the completion is posted
            // there. If encoder no longer names the retired one, something else has replaced it
            // and this call has nothing left to do.
            sessionQueue->post([weak, retiring, display] {
                auto self = weak.lock();
                if (!self || self->closed || self->encoder != retiring) return;
                // What the old encoder never gave back would stay outstanding for good.
                if (!self->pending.empty()) return self->fail(std::make_exception_ptr(VideoProgressExpired()));
                self->encoder.reset();
                self->encoderRetiring = false;
                self->prepareCapture(display);
            });
        });
}

void HostPipeline::prepareCapture(std::uint32_t display) {
    // The slot is taken before any state changes, so running out of capacity leaves the stream's
    // settings as they were. On success it becomes encoderReservation, which the next retirement
    // hands back to the cleanup; the failing paths below release it themselves.
    auto slot = encoderCleanup->acquire();
    if (!slot) {
        sessionLog.notice("Host encoder cleanup capacity exhausted");
        return fail(std::make_exception_ptr(KavriError::invalid("encoder cleanup capacity exhausted")));
    }
    displayID = display;
    input_.setDisplay(display, displayLease ? std::optional(displayLease->displayID()) : std::nullopt);
    // A new encoder starts a new stream, whose first picture cannot build on earlier ones, so the
    // next submit must ask for a keyframe.
    needsKeyframe = true;
    encoder.reset();
    // The kept picture may have the old size. Without it cadenceTick stays idle until the new
    // capture delivers one.
    lastBuffer.reset();

    auto color = ScreenSource::color(display);
    std::optional<StreamResolution::Request> asked;
    if (requestedVideoSize) asked = StreamResolution::Request{requestedVideoSize->first, requestedVideoSize->second};
    auto size = ScreenSource::resolution(display, asked, usesNativeResolution);
    auto fallback = usesNativeResolution ? size.nativeFallback() : size.fallback();
    const int streamFPS = StreamResolution::frameRate(requestedFPS);

    std::shared_ptr<VideoEncoder> made;
    std::exception_ptr lastError;
    std::optional<EncoderCandidate> chosen;
    std::optional<RateController> chosenRate;
    // The candidates are tried in the order they come and the first that the system accepts is
    // used. A refusal moves on to the next; lastError keeps the latest one for the case where none
    // is accepted.
    for (const auto& candidate : encoderCandidates(size, fallback, wantsHEVC, hevc444Capability, streamFPS)) {
        // With codec, frame rate and size all unchanged, the present rate controller carries on
        // with its state. A change in any of them, such as from 60 to 30 frames a second, starts a
        // new one from the pixel count, which for 1920 by 1080 is 2,073,600.
        bool sameStream = candidate.codec == streamCodec && streamFPS == fps && candidate.size == outputResolution;
        RateController candidateRate =
            sameStream ? rate
                       : RateController(candidate.codec, streamFPS,
                                        static_cast<std::int64_t>(candidate.size.width) * candidate.size.height,
                                        maximumVideoWindow);
        try {
            made = VideoEncoder::create({.width = candidate.size.width,
                                         .height = candidate.size.height,
                                         .fps = streamFPS,
                                         .codec = candidate.codec,
                                         .bitRate = static_cast<int>(candidateRate.bitRate()),
                                         .color = color,
                                         .hevcProfile = candidate.profile,
                                         .requireHardware = true,
                                         .lowLatencyRateControl = lowLatencyRateControl()},
                                        environment->compressionSessions
                                            ? environment->compressionSessions
                                            : VideoEncoder::SessionMaker(&CompressionSession::create));
        } catch (const EncoderRefused&) {
            lastError = std::current_exception();
            continue;
        } catch (const std::exception&) {
            // Not this configuration's fault, so no other candidate fares better; the pipeline
            // ends here rather than on the queue that runs this.
            slot.reset();
            return fail(std::current_exception());
        }
        chosen = candidate;
        chosenRate = candidateRate;
        break;
    }
    if (!made) {
        slot.reset();
        return fail(lastError ? lastError : std::make_exception_ptr(KavriError::invalid("No video encoder")));
    }

    // The stream's size, codec, frame rate and pacing change only from here on, once an encoder
    // exists, because the comparison in the loop needs the values of the previous stream.
    const auto chosenSize = chosen->size;
    outputResolution = chosenSize;
    fps = streamFPS;
    rate = *chosenRate;
    streamCodec = chosen->codec;
    streamProfile = chosen->profile;
    cadence = VideoCadence(fps, maximumVideoWindow);
    sendPacer = SendPacer(fps, 1.5);
    // Must follow the new cadence, since the timer takes its interval from it.
    scheduleVideoCadence();
    encoder = made;
    encoderReservation = std::move(slot);
    input_.setPictureSize(kavri::Size{static_cast<double>(chosenSize.width), static_cast<double>(chosenSize.height)});
    made->setVideoFrameTrace(videoFrameTrace);

    std::weak_ptr<HostPipeline> weak = weak_from_this();
    std::weak_ptr<VideoEncoder> weakEncoder = made;
    // The callback only posts, so the pipeline's state is touched on the session queue alone. It
    // names its encoder through a weak pointer; a shared one would make the encoder own itself
    // through its own callback and never be freed.
    made->setOnFrame([weak, weakEncoder, sessionQueue = queue](std::vector<std::uint8_t> payload, bool keyframe,
                                                               std::uint64_t timestamp) {
        sessionQueue->post([weak, weakEncoder, payload = std::move(payload), keyframe, timestamp]() mutable {
            auto self = weak.lock();
            if (self) self->encodedFrame(weakEncoder.lock(), std::move(payload), keyframe, timestamp);
        });
    });
    // The error is copied into an exception_ptr before posting, because the reference is good only
    // during the callback.
    made->setOnError([weak, sessionQueue = queue](const KavriError& error) {
        sessionQueue->post([weak, failure = std::make_exception_ptr(error)] {
            if (auto self = weak.lock()) self->fail(failure);
        });
    });

    startSource(display, color);
}

// Retargets the running source or replaces it with a new one, at the size and frame rate
// prepareCapture has just chosen. These are copied into locals because the work runs on the
// capture queue, where the members must not be read.
void HostPipeline::startSource(std::uint32_t display, StreamColor color) {
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    std::weak_ptr<VideoEncoder> weakEncoder = encoder;
    auto sessionQueue = queue;
    const int width = outputResolution.width;
    const int height = outputResolution.height;
    const int streamFPS = fps;
    // Start, retarget and stop wait on the capture framework; their outcome comes back here.
    auto reportBack = [weak, weakEncoder, sessionQueue](std::weak_ptr<ScreenSource> ran, std::exception_ptr error) {
        sessionQueue->post([weak, weakEncoder, ran, error] {
            auto self = weak.lock();
            if (!self || self->closed) return;
            if (error) {
                // An error from a source that has since been replaced is dropped. The second test
                // is needed because an expired ran and an empty source are both null and would
                // compare equal.
                if (self->source == ran.lock() && self->source) self->fail(error);
                return;
            }
            self->sourceStarted(ran.lock(), weakEncoder.lock());
        });
    };

    // Once "ready" has been sent, a running source is kept and only told its new display and
    // format, so its callbacks and the audio encoder stay in place. Whether the cursor is drawn
    // and whether sound is captured are decided only when a source is made.
    if (source && readySent) {
        std::weak_ptr<ScreenSource> running = source;
        captureQueue()->post([running, reportBack, display, color, width, height, streamFPS] {
            auto target = running.lock();
            // The source was let go while this task waited, so there is nothing to retarget and
            // nobody to report to.
            if (!target) return;
            try {
                target->retarget(display, color, width, height, streamFPS);
            } catch (const std::exception&) {
                return reportBack(running, std::current_exception());
            }
            reportBack(running, nullptr);
        });
        return;
    }
    if (auto old = std::exchange(source, nullptr)) {
        // onError stays: the framework may be calling it on its own thread now, and its report
        // of a source no longer ours does nothing.
        old->onFrame = nullptr;
        old->onAudio = nullptr;
        // The task owns the old source, which therefore lives until stop has returned.
        captureQueue()->post([old] { old->stop(); });
    }

    auto made = std::make_shared<ScreenSource>();
    made->videoFrameTrace = videoFrameTrace;
    // Does not post, unlike onError; the source is given the session queue when it starts.
    made->onFrame = [weak](std::shared_ptr<PixelBuffer> buffer, MediaTime time, double) {
        if (auto self = weak.lock()) self->captureArrived(std::move(buffer), time);
    };
    std::weak_ptr<ScreenSource> weakSource = made;
    made->onError = [weak, weakSource, sessionQueue](const std::exception& error) {
        // Only the message is kept, since the exception itself belongs to the caller and the
        // report is handled later.
        auto failure = std::make_exception_ptr(KavriError::invalid(error.what()));
        sessionQueue->post([weak, weakSource, failure] {
            auto self = weak.lock();
            if (self && !self->closed && self->source && self->source == weakSource.lock()) self->fail(failure);
        });
    };
    if (wantsAudio) {
        audioEncoder = std::make_shared<AudioEncoder>();
        // The callback keeps the audio encoder it was made with, so audioArrived can tell a sample
        // of an earlier source from a current one.
        made->onAudio = [weak, weakSource, audio = audioEncoder](std::shared_ptr<SampleBuffer> sample) {
            if (auto self = weak.lock()) self->audioArrived(weakSource.lock(), audio, *sample);
        };
    }
    // Set before the start is posted, so that a failure coming back finds its source here and ends
    // the pipeline instead of being dropped as outdated.
    source = made;
    const bool showsCursor = !input_.usesLocalCursor();
    const bool audio = wantsAudio;
    captureQueue()->post([made, reportBack, sessionQueue, width, height, showsCursor, streamFPS, color, audio,
                          display] {
        try {
            made->start(width, height, *sessionQueue, showsCursor, streamFPS, color, audio, display);
        } catch (const std::exception&) {
            return reportBack(made, std::current_exception());
        }
        reportBack(made, nullptr);
    });
}

// Both the source and the encoder must still be the present ones, or a start that returns late
// would mark a newer capture as ready before it runs. captureReady is what allows cadenceTick and
// submit to work.
void HostPipeline::sourceStarted(const std::shared_ptr<ScreenSource>& ran,
                                 const std::shared_ptr<VideoEncoder>& with) {
    if (closed || encoderRetiring || !ran || ran != source || !with || with != encoder) return;
    captureReady = true;
    publishReady();
    finishResize();
}

void HostPipeline::holdStreamingActivity() {
    // scheduleVideoCadence comes through here for every new encoder, so the activity is begun only
    // if none is held yet.
    if (!latencyActivity)
        latencyActivity = ProcessActivities::current().beginActivity({.userInitiated = true, .latencyCritical = true},
                                                                     "Kavri streaming");
}

void HostPipeline::scheduleVideoCadence() {
    holdStreamingActivity();
    // Without this the old timer would go on beside the new one and the cadence would be asked too
    // often.
    if (refreshTimer) refreshTimer->cancel();
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    refreshTimer = queue->every(cadence.interval(), [weak] {
        if (auto self = weak.lock()) self->cadenceTick();
    });
}

// Stores the newest picture with its time and leaves encoding to cadenceTick. The ordinal also
// counts pictures dropped for their size, so the numbers in the trace match the arrivals, while
// videoCounters counts only those that were accepted.
void HostPipeline::captureArrived(std::shared_ptr<PixelBuffer> buffer, MediaTime time) {
    if (closed || !buffer) return;
    auto ordinal = ++traceCaptureOrdinal;
    auto* trace = tracing();
    auto presentedAt = trace ? traceNanoseconds(time) : std::nullopt;
    if (trace) trace->record(VideoFrameTraceStage::captureArrival, {.value = ordinal, .aux = presentedAt});
    // Pictures of the previous size can still arrive after a change, and the encoder was made for
    // outputResolution alone.
    if (buffer->width() != outputResolution.width || buffer->height() != outputResolution.height) {
        if (trace)
            trace->record(VideoFrameTraceStage::captureDropped,
                          {.value = ordinal, .aux = presentedAt, .outcome = VideoFrameTraceOutcome::invalidDimensions});
        return;
    }
    ++videoCounters.captureArrivals;
    videoCounters.capturedWidth = buffer->width();
    videoCounters.capturedHeight = buffer->height();
    if (time.isNumeric()) {
        // Only a strictly later time gives an interval: 1.000 s followed by 1.016 s counts as
        // 0.016 s. An equal or earlier time leaves the figures alone and merely becomes the new
        // reference.
        if (previousSourcePTS && previousSourcePTS->seconds() < time.seconds()) {
            double interval = time.seconds() - previousSourcePTS->seconds();
            if (interval > 0 && std::isfinite(interval)) {
                videoCounters.latestSourcePTSInterval = interval;
                videoCounters.minimumSourcePTSInterval = std::min(videoCounters.minimumSourcePTSInterval.value_or(interval), interval);
                videoCounters.maximumSourcePTSInterval = std::max(videoCounters.maximumSourcePTSInterval.value_or(interval), interval);
            }
        }
        previousSourcePTS = time;
    }
    // A missing attachment and one that is not text both give no value, which also clears what an
    // earlier picture had left in the counters.
    auto attachment = [&](std::string_view key) -> std::optional<std::string> {
        const auto* value = buffer->attachments().find(key);
        if (!value || !value->text()) return std::nullopt;
        return *value->text();
    };
    videoCounters.colorPrimaries = attachment(ImageBufferKey::colorPrimaries);
    videoCounters.colorTransferFunction = attachment(ImageBufferKey::transferFunction);
    videoCounters.yCbCrMatrix = attachment(ImageBufferKey::yCbCrMatrix);
    videoCounters.colorSpaceName = buffer->colorSpace() ? buffer->colorSpace()->name : std::nullopt;
    // The cadence answers with the ordinal of a capture that this one displaces before it was
    // submitted. If 7 is still waiting when 8 arrives, 7 is counted as dropped and only 8 can be
    // encoded.
    if (auto replaced = cadence.captured(ordinal)) {
        ++dropped;
        ++videoCounters.coalescedCaptures;
        if (trace)
            trace->record(VideoFrameTraceStage::captureDropped,
                          {.value = *replaced, .outcome = VideoFrameTraceOutcome::replaced});
    }
    lastBuffer = std::move(buffer);
    lastCapturePTS = time;
}

void HostPipeline::cadenceTick() {
    double at = now();
    // Lateness is the time beyond one interval since the last tick, never below zero. At an
    // interval of 1/60 s, a tick 25 ms after the last is about 8.3 ms late. The first tick has
    // nothing to compare with and counts as on time, and the early ticks made by encodedFrame move
    // the reference as well.
    double lateness = lastCadenceTick ? std::max(0.0, at - *lastCadenceTick - cadence.interval()) : 0.0;
    lastCadenceTick = at;
    auto traceTick = [&](std::int64_t state) {
        if (auto* trace = tracing())
            trace->record(VideoFrameTraceStage::hostCadenceTick,
                          {.queueDepth = static_cast<std::int64_t>(inFlight.size()),
                           .value = traceNanoseconds(lateness),
                           .aux = state});
    };
    if (closed || !captureReady || encoderRetiring || !lastBuffer) return traceTick(tickNotReady);
    const bool encoderFree = pending.size() < encoderPictures;
    // With the encoder full nothing is decided now; the tick runs again as its picture comes out.
    tickAwaitsEncoder = !encoderFree;
    // Three limits go into the decision: room in the encoder, the number of frames outstanding,
    // and the window the rate controller currently allows.
    auto decision = cadence.next(encoderFree, static_cast<int>(inFlight.size()), rate.window());
    if (!decision) {
        ++videoCounters.blockedCadenceTicks;
        return traceTick(tickBlocked);
    }
    traceTick(tickDecided);
    switch (decision->kind) {
    case VideoCadence::FrameKind::captured:
        return submit(lastBuffer, lastCapturePTS, decision->capture);
    case VideoCadence::FrameKind::repeated:
        // A repeat carries no capture number, which is how submit tells it apart. It passes the
        // same capture time again, and submit moves the timestamp forward.
        return submit(lastBuffer, lastCapturePTS, std::nullopt);
    case VideoCadence::FrameKind::idle:
        return;
    }
}

void HostPipeline::submit(const std::shared_ptr<PixelBuffer>& buffer, MediaTime time,
                          std::optional<std::int64_t> captureID) {
    if (closed || !captureReady || encoderRetiring || !encoder) return;
    // At least one frame interval after the last, also for a repeat; rounded up so it never falls short.
    auto last = lastPTS.converted(nanoseconds);
    // Adding fps - 1 before dividing rounds the step up: 16,666,667 ns at 60 frames a second and
    // 33,333,334 ns at 30.
    auto candidate = MediaTime::make(last.value + (nanoseconds + fps - 1) / fps, nanoseconds);
    auto given = time.converted(nanoseconds);
    // The capture's own time is used only if it lies beyond the earliest allowed one, which keeps
    // timestamps strictly rising. At 60 frames a second, with the last at 100 ms, a capture from
    // 110 ms is stamped about 116.67 ms, while one from 120 ms keeps its time.
    auto timestamp = given.isNumeric() && given.value > candidate.value ? given : candidate;
    lastPTS = timestamp;
    auto frameSequence = sequence++;
    ++videoCounters.submitted;
    ++(captureID ? videoCounters.capturedSubmissions : videoCounters.repeatedSubmissions);
    double at = now();
    encodingStartedAt[frameSequence] = at;
    // encodedFrame matches each result to the front of this list, so the pictures must be entered
    // in the order the encoder gets them, and before encode is called.
    pending.push_back(frameSequence);
    inFlight.insert(frameSequence);
    videoProgress.sent(frameSequence, at);
    std::optional<VideoFrameTraceToken> token;
    auto* trace = tracing();
    if (trace) {
        token = VideoFrameTraceToken{traceGeneration, frameSequence, static_cast<std::uint64_t>(timestamp.value)};
        traceTokens[frameSequence] = *token;
    }
    const auto calledAt = trace ? VideoFrameTraceRecorder::now() : 0;
    auto traceReturn = [&](VideoFrameTraceOutcome outcome) {
        if (trace)
            trace->record(VideoFrameTraceStage::encodeCallReturned,
                          {.token = token,
                           .queueDepth = static_cast<std::int64_t>(pending.size()),
                           .value = static_cast<std::int64_t>(VideoFrameTraceRecorder::now() - calledAt),
                           .aux = captureID.value_or(-1),
                           .outcome = outcome});
    };
    try {
        encoder->encode(buffer, timestamp, needsKeyframe, token);
    } catch (const std::exception&) {
        traceReturn(VideoFrameTraceOutcome::error);
        return fail(std::current_exception());
    }
    traceReturn(VideoFrameTraceOutcome::success);
    // One request for a keyframe serves one picture; the following ones may build on it.
    needsKeyframe = false;
}

void HostPipeline::encodedFrame(const std::shared_ptr<VideoEncoder>& from, std::vector<std::uint8_t> payload,
                                bool keyframe, std::uint64_t timestamp) {
    // A late frame of a replaced encoder must not take the front of pending, which belongs to a
    // picture of the present one.
    if (closed || !from || from != encoder || pending.empty()) return;
    ++videoCounters.encodedCompletions;
    auto frameSequence = pending.front();
    pending.erase(pending.begin());
    double at = now();
    std::optional<double> latency;
    if (auto started = encodingStartedAt.find(frameSequence); started != encodingStartedAt.end()) {
        latency = at - started->second;
        encodingStartedAt.erase(started);
        // A moving average in which the new value weighs one eighth: 8 ms so far and 16 ms now
        // give 9 ms. The first measurement is taken as it is.
        encodeLatencySeconds = encodeLatencySeconds ? 0.875 * *encodeLatencySeconds + 0.125 * *latency : *latency;
    }
    if (auto* trace = tracing())
        trace->record(VideoFrameTraceStage::hostEncoderDelivery,
                      {.token = tokenOf(traceTokens, frameSequence),
                       .queueDepth = static_cast<std::int64_t>(pending.size()),
                       .value = latency ? std::optional(traceNanoseconds(*latency)) : std::nullopt,
                       .aux = static_cast<std::int64_t>(payload.size())});
    double delay = sendPacingEnabled() ? sendPacer.delay(at) : 0.0;
    std::weak_ptr<HostPipeline> weak = weak_from_this();
    std::weak_ptr<VideoEncoder> producer = from;
    // The encoder may be replaced while the frame waits for its turn. The weak pointer lets
    // sendEncoded notice that and discard the frame, and the codec is copied now so that it does
    // not depend on the encoder later.
    pacedSends.emplace_back(at + delay, [weak, producer, frameSequence, payload = std::move(payload), keyframe,
                                         timestamp, codec = from->codec()] {
        if (auto self = weak.lock()) self->sendEncoded(producer.lock(), frameSequence, payload, keyframe, timestamp, codec);
    });
    if (delay > 0) {
        queue->after(delay, [weak] {
            if (auto self = weak.lock()) self->drainPacedSends();
        });
    } else {
        // A frame without delay still goes through the list, so it cannot overtake frames queued
        // before it.
        drainPacedSends();
    }
    // The tick that found the encoder full runs now that it has room, rather than a whole
    // interval later: the newest capture goes in as soon as the encoder can take it.
    if (std::exchange(tickAwaitsEncoder, false)) cadenceTick();
}

void HostPipeline::drainPacedSends() {
    double at = now();
    // Stops at the first frame that is not due, which keeps the sending order. At 10.0000 s a
    // frame due at 10.0004 s goes out now, and one due at 10.0006 s waits for a later drain.
    while (!pacedSends.empty() && pacedSends.front().first <= at + paceSlack) {
        auto send = std::move(pacedSends.front().second);
        // Removed before it is called, so the list is already in order if the send fails and ends
        // the pipeline; the sends that remain then return at once because the pipeline is closed.
        pacedSends.erase(pacedSends.begin());
        send();
    }
}

void HostPipeline::sendEncoded(const std::shared_ptr<VideoEncoder>& from, std::uint32_t frameSequence,
                               const std::vector<std::uint8_t>& payload, bool keyframe, std::uint64_t timestamp,
                               VideoCodec codec) {
    if (closed) return;
    if (!from || from != encoder) {
        // Never sent, so never acknowledged: it must not stay outstanding.
        inFlight.erase(frameSequence);
        videoProgress.discard(frameSequence);
        traceTokens.erase(frameSequence);
        return;
    }
    auto* trace = tracing();
    auto token = trace ? tokenOf(traceTokens, frameSequence) : std::nullopt;
    auto traceSend = [&](std::optional<VideoFrameTraceOutcome> outcome) {
        if (trace)
            trace->record(VideoFrameTraceStage::sendCall, {.token = token,
                                                           .queueDepth = static_cast<std::int64_t>(pacedSends.size()),
                                                           .value = static_cast<std::int64_t>(payload.size()),
                                                           .aux = keyframe ? 1 : 0,
                                                           .outcome = outcome});
    };
    try {
        WireHeader header(WireHeader::Kind::video, keyframe, static_cast<std::int64_t>(payload.size()), frameSequence,
                          timestamp, codec);
        // Recorded without an outcome before the peer is called; a send that throws adds a second
        // record marked as an error.
        traceSend(std::nullopt);
        peer->send(header, payload, token);
    } catch (const std::exception&) {
        traceSend(VideoFrameTraceOutcome::error);
        return fail(std::current_exception());
    }
    // Reached only if the peer took the frame without throwing, so neither the count nor the rate
    // controller includes a failed send.
    ++frames;
    rate.sent(frameSequence, now());
}

void HostPipeline::audioArrived(const std::shared_ptr<ScreenSource>& from, const std::shared_ptr<AudioEncoder>& audio,
                                const SampleBuffer& sample) {
    // Sound waits until the session has started. The comparison drops samples meant for an earlier
    // audio encoder, and also those that still arrive after a failure below has cleared the
    // present one.
    if (closed || !started || !audio || audio != audioEncoder) return;
    auto pcm = AudioEncoder::pcm(sample);
    if (!pcm) return;
    try {
        for (auto& packet : audio->encode(pcm)) {
            auto timestamp = static_cast<std::uint64_t>(now() * 1'000'000'000.0);
            WireHeader header(WireHeader::Kind::audio, false, static_cast<std::int64_t>(packet.size()), audioSequence,
                              timestamp, VideoCodec::h264);
            peer->send(header, packet);
            // Raised only after the send has returned, so a packet that throws uses up no number.
            ++audioSequence;
        }
    } catch (const std::exception&) {
        // Sound stops for the rest of the connection; the picture goes on.
        audioEncoder.reset();
        // The source may be gone by now; if it is still there, losing the callback spares it from
        // delivering sound that nothing would encode.
        if (from) from->onAudio = nullptr;
    }
}

}  // namespace kavri
