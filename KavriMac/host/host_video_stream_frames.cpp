/*
 * Carries each picture from capture to acknowledgement. captureArrived keeps the newest buffer,
 * cadenceTick decides whether it or a repeat goes to submit, encodedFrame matches the encoder's
 * output to its frame number and queues a paced send, and sendEncoded hands it to the peer. A
 * number stays in pending while the encoder has the picture, and in inFlight from submission until
 * acknowledged takes it out or its send is discarded. The size of inFlight is what the cadence
 * weighs against the rate controller's window, so a leaked entry would hold back later pictures.
 * Audio passes straight from sample to peer, outside this bookkeeping.
 */
#include <cmath>

#include "KavriMac/host/host_video_stream.hpp"
#include "KavriMac/media/audio_encoder.hpp"
#include "KavriMac/media/screen_source.hpp"
#include "KavriMac/media/video_encoder.hpp"
#include "core/kavri_error.hpp"
#include "platform/media/image_buffer_keys.hpp"

namespace kavri {
namespace {

// Paced sends due within this much of now go out in the same turn.
constexpr double paceSlack = 0.0005;
// Encoder timestamps are kept in nanoseconds, the unit of the wire header.
constexpr std::int32_t nanoseconds = 1'000'000'000;

// Cadence tick states in the trace.
constexpr std::int64_t tickDecided = 0;
// The stream is closed, capture is not running, the encoder is retiring or no picture has arrived
// yet.
constexpr std::int64_t tickNotReady = 1;
// The stream was ready, but the cadence returned no decision.
constexpr std::int64_t tickBlocked = 2;

std::int64_t traceNanoseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

// A time that is not numeric gives none, so the trace leaves the field empty rather than recording
// a false zero.
std::optional<std::int64_t> traceNanoseconds(MediaTime time) {
    auto converted = time.converted(nanoseconds);
    if (!converted.isNumeric()) return std::nullopt;
    return converted.value;
}

// Returns a copy, so the token stays usable after its map entry is erased. None when the frame was
// submitted while nothing recorded.
std::optional<VideoFrameTraceToken> tokenOf(const std::map<std::uint32_t, VideoFrameTraceToken>& tokens,
                                            std::uint32_t frameSequence) {
    auto found = tokens.find(frameSequence);
    if (found == tokens.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Settles one frame with the watchdog and the rate controller, then lets the controller pick a new
// bit rate. The trace is recorded first, so its depth still counts this frame and its window is
// the one before this acknowledgement.
void HostVideoStream::acknowledged(std::uint32_t acknowledgedSequence) {
    assertOnQueue(*queue);
    if (auto* trace = tracing()) {
        auto found = traceTokens.find(acknowledgedSequence);
        // Stands in when no token was kept for the number; its timestamp is then 0.
        VideoFrameTraceToken token{traceGeneration, acknowledgedSequence, 0};
        if (found != traceTokens.end()) {
            token = found->second;
            traceTokens.erase(found);
        }
        // With the frames outstanding, the rate controller's window in force.
        trace->record(
            VideoFrameTraceStage::acknowledgementReceived,
            {.token = token, .queueDepth = static_cast<std::int64_t>(inFlight.size()), .value = rate.window()});
    }
    // A second acknowledgement of the same frame throws too, since the first one erased it.
    // Nothing below has run by then, so the watchdog and the controller hear only of frames that
    // were outstanding.
    if (inFlight.erase(acknowledgedSequence) == 0) throw KavriError::invalid("Unexpected frame acknowledgement");
    double at = now();
    videoProgress.acknowledged(acknowledgedSequence, at);
    rate.acknowledged(acknowledgedSequence, at);
    // Without running capture the acknowledgement is still booked above, but no bit rate is
    // decided.
    if (!captureReady) return;
    // The encode latency counts as 0 until a first picture has been timed. An empty result leaves
    // the encoder's bit rate as it is.
    auto bitRate =
        rate.decide(at, fps, encodeLatencySeconds.value_or(0.0), static_cast<int>(inFlight.size()));
    if (bitRate && encoder) encoder->setBitRate(static_cast<int>(*bitRate));
}

// Takes in a capture without encoding it: the buffer waits in lastBuffer until a cadence tick
// submits it.
void HostVideoStream::captureArrived(std::shared_ptr<PixelBuffer> buffer, MediaTime time) {
    if (closed || !buffer) return;
    // Counts captures that are then dropped for their size as well, and counts without a recorder,
    // because the cadence identifies captures by this number.
    auto ordinal = ++traceCaptureOrdinal;
    auto* trace = tracing();
    auto presentedAt = trace ? traceNanoseconds(time) : std::nullopt;
    if (trace) trace->record(VideoFrameTraceStage::captureArrival, {.value = ordinal, .aux = presentedAt});
    // A buffer of another size changes neither the counters, the cadence nor lastBuffer, so ticks
    // go on with the picture before it.
    if (buffer->width() != outputResolution.width || buffer->height() != outputResolution.height) {
        if (trace)
            trace->record(VideoFrameTraceStage::captureDropped,
                          {.value = ordinal, .aux = presentedAt, .outcome = VideoFrameTraceOutcome::invalidDimensions});
        return;
    }
    ++counters.captureArrivals;
    counters.capturedWidth = buffer->width();
    counters.capturedHeight = buffer->height();
    if (time.isNumeric()) {
        // Only a forward step gives an interval, yet every numeric time becomes the next base.
        // Times of 1.000, 1.016, 1.010 and 1.030 s give 16 ms, nothing, then 20 ms.
        if (previousSourcePTS && previousSourcePTS->seconds() < time.seconds()) {
            double interval = time.seconds() - previousSourcePTS->seconds();
            if (interval > 0 && std::isfinite(interval)) {
                counters.latestSourcePTSInterval = interval;
                counters.minimumSourcePTSInterval = std::min(counters.minimumSourcePTSInterval.value_or(interval), interval);
                counters.maximumSourcePTSInterval = std::max(counters.maximumSourcePTSInterval.value_or(interval), interval);
            }
        }
        previousSourcePTS = time;
    }
    // A missing or non-text attachment gives none, which clears the counter instead of leaving the
    // value of an earlier capture.
    auto attachment = [&](std::string_view key) -> std::optional<std::string> {
        const auto* value = buffer->attachments().find(key);
        if (!value || !value->text()) return std::nullopt;
        return *value->text();
    };
    counters.colorPrimaries = attachment(ImageBufferKey::colorPrimaries);
    counters.colorTransferFunction = attachment(ImageBufferKey::transferFunction);
    counters.yCbCrMatrix = attachment(ImageBufferKey::yCbCrMatrix);
    counters.colorSpaceName = buffer->colorSpace() ? buffer->colorSpace()->name : std::nullopt;
    // The cadence returns the number of a capture that was still waiting: if 7 waits when 8
    // arrives, 7 is counted as dropped and 8 takes its place.
    if (auto replaced = cadence.captured(ordinal)) {
        ++dropped;
        ++counters.coalescedCaptures;
        if (trace)
            trace->record(VideoFrameTraceStage::captureDropped,
                          {.value = *replaced, .outcome = VideoFrameTraceOutcome::replaced});
    }
    // Stays here after it is submitted, because a repeat submits the same buffer again.
    lastBuffer = std::move(buffer);
    lastCapturePTS = time;
    latestCaptureAt = now();
}

void HostVideoStream::cadenceTick() {
    double at = now();
    // Time beyond one interval since the last tick: at 60 fps a tick 20 ms after the last is about
    // 3.3 ms late. The first tick, and one run early from encodedFrame, count as 0.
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
    auto decision = cadence.next(encoderFree, static_cast<int>(inFlight.size()), rate.window());
    if (!decision) {
        ++counters.blockedCadenceTicks;
        return traceTick(tickBlocked);
    }
    traceTick(tickDecided);
    switch (decision->kind) {
    case VideoCadence::FrameKind::captured:
        return submit(lastBuffer, lastCapturePTS, decision->capture);
    case VideoCadence::FrameKind::repeated:
        // No capture number marks a repeat, which submit counts separately.
        return submit(lastBuffer, lastCapturePTS, std::nullopt);
    case VideoCadence::FrameKind::idle:
        return;
    }
}

void HostVideoStream::submit(const std::shared_ptr<PixelBuffer>& buffer, MediaTime time,
                          std::optional<std::int64_t> captureID) {
    // Checked before a number is taken, so a refused submission leaves no gap in the sequence and
    // nothing outstanding.
    if (closed || !captureReady || encoderRetiring || !encoder) return;
    // At least one frame interval after the last, also for a repeat; rounded up so it never falls short.
    auto last = lastPTS.converted(nanoseconds);
    // At 60 fps the step is (1,000,000,000 + 59) / 60 = 16,666,667 ns.
    auto candidate = MediaTime::make(last.value + (nanoseconds + fps - 1) / fps, nanoseconds);
    auto given = time.converted(nanoseconds);
    // The capture's own time is used only when it is later than that step. After a timestamp of 0,
    // a capture at 10 ms is stamped 16.67 ms and one at 20 ms keeps its 20 ms. Timestamps
    // therefore always rise, even when a repeat brings its old time again.
    auto timestamp = given.isNumeric() && given.value > candidate.value ? given : candidate;
    lastPTS = timestamp;
    auto frameSequence = sequence++;
    ++counters.submitted;
    ++(captureID ? counters.capturedSubmissions : counters.repeatedSubmissions);
    double at = now();
    encodingStartedAt[frameSequence] = at;
    // encodedFrame takes numbers from the front, so pictures must come out of the encoder in the
    // order they went in.
    pending.push_back(frameSequence);
    // Outstanding from here and not from the send, so pictures in the encoder or waiting for the
    // pacer also fill the window.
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
    // Cleared only once the encoder has accepted the picture; a call that throws leaves the
    // keyframe still wanted.
    needsKeyframe = false;
}

void HostVideoStream::encodedFrame(const std::shared_ptr<VideoEncoder>& from, std::vector<std::uint8_t> payload,
                                bool keyframe, std::uint64_t timestamp) {
    // A picture from a replaced encoder must not take the front number, which belongs to a picture
    // of the current one.
    if (closed || !from || from != encoder || pending.empty()) return;
    ++counters.encodedCompletions;
    auto frameSequence = pending.front();
    pending.erase(pending.begin());
    double at = now();
    std::optional<double> latency;
    if (auto started = encodingStartedAt.find(frameSequence); started != encodingStartedAt.end()) {
        latency = at - started->second;
        encodingStartedAt.erase(started);
        // A moving average giving the new sample one eighth: 10 ms followed by 18 ms becomes 11
        // ms. The first sample is taken whole.
        encodeLatencySeconds = encodeLatencySeconds ? 0.875 * *encodeLatencySeconds + 0.125 * *latency : *latency;
    }
    if (auto* trace = tracing())
        trace->record(VideoFrameTraceStage::hostEncoderDelivery,
                      {.token = tokenOf(traceTokens, frameSequence),
                       .queueDepth = static_cast<std::int64_t>(pending.size()),
                       .value = latency ? std::optional(traceNanoseconds(*latency)) : std::nullopt,
                       .aux = static_cast<std::int64_t>(payload.size())});
    // The tick that found the encoder full runs now that it has room, rather than a whole
    // interval later, and before this picture is sent: the encoder starts on the newest capture
    // while the send goes out.
    if (std::exchange(tickAwaitsEncoder, false)) cadenceTick();
    // The tick above may have submitted a picture and failed, so the state is checked again.
    if (closed) return;
    double delay = sendPacingEnabled() ? sendPacer.delay(at) : 0.0;
    std::weak_ptr<HostVideoStream> weak = weak_from_this();
    std::weak_ptr<VideoEncoder> producer = from;
    // The codec is read now and travels with the picture, since the encoder is held weakly and may
    // be gone when the send falls due.
    pacedSends.emplace_back(at + delay, [weak, producer, frameSequence, payload = std::move(payload), keyframe,
                                         timestamp, codec = from->codec()] {
        if (auto self = weak.lock()) self->sendEncoded(producer.lock(), frameSequence, payload, keyframe, timestamp, codec);
    });
    if (delay > 0) {
        queue->after(delay, [weak] {
            if (auto self = weak.lock()) self->drainPacedSends();
        });
    } else {
        drainPacedSends();
    }
}

// Sends from the front and stops at the first entry not yet due, so pictures leave in encoding
// order. One with no delay still waits behind a delayed one, whose timer then releases both. The
// slack lets a timer that wakes slightly early send its entry, which otherwise would wait for
// another drain.
void HostVideoStream::drainPacedSends() {
    double at = now();
    while (!pacedSends.empty() && pacedSends.front().first <= at + paceSlack) {
        auto send = std::move(pacedSends.front().second);
        // Removed before it runs, so the depth traced in sendEncoded counts only the sends still
        // waiting.
        pacedSends.erase(pacedSends.begin());
        send();
    }
}

void HostVideoStream::sendEncoded(const std::shared_ptr<VideoEncoder>& from, std::uint32_t frameSequence,
                               const std::vector<std::uint8_t>& payload, bool keyframe, std::uint64_t timestamp,
                               VideoCodec codec) {
    if (closed) return;
    // The encoder can be replaced or destroyed while its picture waits for the pacer; the weak
    // pointer then yields another encoder or null.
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
        // Recorded before the send with no outcome; a send that throws adds a second record marked
        // as an error.
        traceSend(std::nullopt);
        peer->send(header, payload, token);
    } catch (const std::exception&) {
        traceSend(VideoFrameTraceOutcome::error);
        return fail(std::current_exception());
    }
    ++frames;
    // The controller hears of the frame only after a successful send, while the watchdog has
    // followed it since submit.
    rate.sent(frameSequence, now());
}

void HostVideoStream::audioArrived(const std::shared_ptr<ScreenSource>& from, const std::shared_ptr<AudioEncoder>& audio,
                                const SampleBuffer& sample) {
    // Also turns away samples that arrive after the encoder was reset below.
    if (closed || !audio || audio != audioEncoder) return;
    auto pcm = AudioEncoder::pcm(sample);
    if (!pcm) return;
    try {
        for (auto& packet : audio->encode(pcm)) {
            // Each packet carries the time it is sent, not the time of the sample.
            auto timestamp = static_cast<std::uint64_t>(now() * 1'000'000'000.0);
            WireHeader header(WireHeader::Kind::audio, false, static_cast<std::int64_t>(packet.size()), audioSequence,
                              timestamp, VideoCodec::h264);
            peer->send(header, packet);
            // Audio numbers its packets apart from video and advances only after a successful
            // send.
            ++audioSequence;
        }
    } catch (const std::exception&) {
        // Sound stops for the rest of the connection; the picture goes on.
        audioEncoder.reset();
        if (from) from->onAudio = nullptr;
    }
}

}  // namespace kavri
