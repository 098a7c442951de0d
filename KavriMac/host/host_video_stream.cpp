/*
 * Sets up and tears down one device's video stream: a screen source, an encoder and the timer that
 * paces submission. beginCapture retires the old encoder on the clean-up pool, prepareCapture then
 * makes a new one, and startSource starts or retargets the capture; the stream is ready once
 * sourceStarted confirms it. State belongs to the session queue, while slow capture calls run on
 * the capture queue and post their outcome back. Each outcome carries the source and encoder it
 * was started for, so one that has been overtaken is ignored.
 */
#include "KavriMac/host/host_video_stream.hpp"

#include <cstdlib>
#include <cstring>

#include "KavriMac/host/host_pipeline_errors.hpp"
#include "KavriMac/media/audio_encoder.hpp"
#include "KavriMac/media/cadence_phase.hpp"
#include "KavriMac/media/screen_source.hpp"
#include "KavriMac/media/video_encoder.hpp"
#include "core/kavri_error.hpp"
#include "platform/activity/process_activity.hpp"

namespace kavri {
namespace {

// True unless the variable says exactly "0".
bool switchOn(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || std::strcmp(value, "0") != 0;
}

}  // namespace

// Members are initialised in the order the class declares them, so queue must be declared before
// environment, whose initialiser empties setup.environment.
HostVideoStream::HostVideoStream(Setup setup)
    : peer(std::move(setup.peer)),
      queue(setup.environment->queue),
      environment(std::move(setup.environment)),
      observer(*setup.observer),
      encoderCleanup(std::move(setup.encoderCleanup)),
      rate(std::move(setup.rate)),
      sendPacer(setup.sendPacer),
      traceGeneration(setup.traceGeneration) {}

HostVideoStream::~HostVideoStream() = default;

double HostVideoStream::now() const { return queue->now(); }

void HostVideoStream::fail(std::exception_ptr error) {
    // Work already posted can still fail after close(); such errors are not reported to the
    // observer.
    if (closed) return;
    observer.videoFailed(std::move(error));
}

void HostVideoStream::negotiate(const Wishes& wishes) {
    assertOnQueue(*queue);
    // requestedFPS keeps the device's wish, while fps is the working rate that prepareCapture
    // replaces with one derived from that wish.
    requestedFPS = fps = wishes.framesPerSecond;
    maximumVideoWindow = wishes.maximumVideoWindow;
    wantsHEVC = wishes.hevc;
    hevc444Capability = wishes.hevc444;
    wantsAudio = wishes.audio;
    usesLocalCursor = wishes.localCursor;
}

void HostVideoStream::start(std::uint32_t display, const Target& target) {
    assertOnQueue(*queue);
    streamCodec = wantsHEVC ? VideoCodec::hevc : VideoCodec::h264;
    // A provisional rate at the reference size. makeEncoder keeps it only for a candidate with the
    // same codec, frame rate and size, and otherwise builds one for the candidate's real pixel
    // count.
    rate = RateController(streamCodec, fps, RateController::referencePixels, maximumVideoWindow);
    beginCapture(display, target);
}

void HostVideoStream::beginCapture(std::uint32_t display, const Target& target) {
    assertOnQueue(*queue);
    // While an encoder is retiring, a further call is ignored and the display and target of the
    // call that began the retirement stand.
    if (closed || encoderRetiring) return;
    captureReady = false;
    lastBuffer.reset();
    cadence = VideoCadence(fps, maximumVideoWindow);
    retireThenPrepare(display, target);
}

void HostVideoStream::close(std::shared_ptr<void> heldUntilCaptureStops) {
    assertOnQueue(*queue);
    if (closed) return;
    // Set before anything is released, so callbacks and posted tasks that check it do nothing from
    // here on.
    closed = true;
    if (refreshTimer) refreshTimer->cancel();
    refreshTimer.reset();
    lastBuffer.reset();
    latencyActivity.reset();
    auto takenEncoder = std::exchange(encoder, nullptr);
    // During a retirement the encoder is still set but its reservation has already gone to the
    // pool. Taking both lets the end of this method see that and not retire the encoder twice.
    auto takenReservation = std::exchange(encoderReservation, nullptr);
    captureReady = false;
    audioEncoder.reset();
    videoProgress.reset();
    pacedSends.clear();
    sendPacer.reset();
    pending.clear();
    inFlight.clear();
    traceTokens.clear();
    encodingStartedAt.clear();
    if (auto running = std::exchange(source, nullptr)) {
        // onError stays, as in startSource: the framework may call it on its own thread.
        running->onFrame = nullptr;
        running->onAudio = nullptr;
        // The task owns the source and the caller's object, so neither can be released by it
        // before stop() has returned on the capture queue. With no source, the object is let go
        // when this method ends.
        captureQueue()->post([running, held = std::move(heldUntilCaptureStops)] { running->stop(); });
    }
    // There is no finish() here, unlike in retireThenPrepare: the pending frames were just dropped
    // and nobody waits for their output.
    if (takenEncoder && takenReservation)
        encoderCleanup->retire(std::move(takenReservation), [takenEncoder] { takenEncoder->invalidate(); }, {});
}

bool HostVideoStream::isReady() const {
    assertOnQueue(*queue);
    return captureReady;
}

bool HostVideoStream::isSettled() const {
    assertOnQueue(*queue);
    return captureReady && !encoderRetiring;
}

StreamResolution HostVideoStream::resolution() const {
    assertOnQueue(*queue);
    return outputResolution;
}

int HostVideoStream::framesPerSecond() const {
    assertOnQueue(*queue);
    return fps;
}

int HostVideoStream::requestedFramesPerSecond() const {
    assertOnQueue(*queue);
    return requestedFPS;
}

int HostVideoStream::maximumWindow() const {
    assertOnQueue(*queue);
    return maximumVideoWindow;
}

VideoCodec HostVideoStream::codec() const {
    assertOnQueue(*queue);
    return streamCodec;
}

std::optional<HEVCProfile> HostVideoStream::profile() const {
    assertOnQueue(*queue);
    return streamProfile;
}

bool HostVideoStream::capturesAudio() const {
    assertOnQueue(*queue);
    return wantsAudio;
}

bool HostVideoStream::offersFullChroma() const {
    assertOnQueue(*queue);
    return hevc444Capability.has_value();
}

std::size_t HostVideoStream::outstanding() const {
    assertOnQueue(*queue);
    return inFlight.size();
}

std::int64_t HostVideoStream::framesSent() const {
    assertOnQueue(*queue);
    return frames;
}

std::int64_t HostVideoStream::framesDropped() const {
    assertOnQueue(*queue);
    return dropped;
}

bool HostVideoStream::isStalled(double at, double limit) const {
    assertOnQueue(*queue);
    return videoProgress.isStalled(at, limit);
}

HostVideoDiagnostics HostVideoStream::diagnostics(double at) const {
    assertOnQueue(*queue);
    return {.sampledAt = at,
            .counters = counters,
            .maximumVideoWindow = maximumVideoWindow,
            .inFlight = static_cast<std::int64_t>(inFlight.size()),
            .rateWindow = rate.window(),
            .bitRate = rate.bitRate(),
            .roundTrip = rate.roundTrip(),
            .encodeLatencySeconds = encodeLatencySeconds};
}

bool HostVideoStream::sendPacingEnabled() {
    // Read once per process, so changing the variable after the first call has no effect.
    static const bool enabled = switchOn("KAVRI_SEND_PACING");
    return enabled;
}

bool HostVideoStream::lowLatencyRateControl() {
    static const bool enabled = switchOn("KAVRI_LOW_LATENCY_RC");
    return enabled;
}

VideoFrameTraceRecorder* HostVideoStream::tracing() const {
    // A recorder that is switched off counts as none, so callers need only one null test.
    return videoFrameTrace && videoFrameTrace->isEnabled() ? videoFrameTrace.get() : nullptr;
}

void HostVideoStream::setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder) {
    assertOnQueue(*queue);
    videoFrameTrace = std::move(recorder);
    peer->videoFrameTrace = videoFrameTrace;
    peer->videoFrameTraceGeneration = traceGeneration;
    // A source or encoder made later gets the recorder from startSource or prepareCapture.
    if (source) source->videoFrameTrace = videoFrameTrace;
    if (encoder) encoder->setVideoFrameTrace(videoFrameTrace);
    // Tokens serve only a recorder that records; none would ever take them out again.
    if (!tracing()) traceTokens.clear();
}

const std::shared_ptr<Queue>& HostVideoStream::captureQueue() const {
    // Starts, retargets and stops share this one queue, so the stop of an old source is posted
    // ahead of its replacement's start.
    return environment->capture ? environment->capture : environment->background;
}

void HostVideoStream::retireThenPrepare(std::uint32_t display, const Target& target) {
    // With nothing to retire, preparation goes on at once within this call; otherwise it resumes
    // from the pool's completion.
    if (!encoder || !encoderReservation) return prepareCapture(display, target);
    encoderRetiring = true;
    // The encoder also stays in its member until the pool is done, which lets the completion
    // recognise that it still belongs to the current retirement.
    auto retiring = encoder;
    std::weak_ptr<HostVideoStream> weak = weak_from_this();
    encoderCleanup->retire(
        std::exchange(encoderReservation, nullptr),
        [retiring] {
            // finish() runs while the encoder is still valid. Frames it gives out are posted to
            // the session queue ahead of the completion, so they are handled before pending is
            // examined.
            retiring->finish();
            retiring->invalidate();
        },
        [weak, retiring, display, target, sessionQueue = queue] {
            sessionQueue->post([weak, retiring, display, target] {
                auto self = weak.lock();
                // The stream may have ended or been closed while the pool worked; then there is
                // nothing to prepare.
                if (!self || self->closed || self->encoder != retiring) return;
                // What the old encoder never gave back would stay outstanding for good.
                if (!self->pending.empty()) return self->fail(std::make_exception_ptr(VideoProgressExpired()));
                self->encoder.reset();
                self->encoderRetiring = false;
                self->prepareCapture(display, target);
            });
        });
}

void HostVideoStream::prepareCapture(std::uint32_t display, const Target& target) {
    // The slot is taken before any encoder exists, so each encoder made here already has a place
    // in the pool when it must be retired. Without a slot, the method fails before changing any
    // stream state.
    auto slot = encoderCleanup->acquire();
    if (!slot) {
        sessionLog.notice("Host encoder cleanup capacity exhausted");
        return fail(std::make_exception_ptr(KavriError::invalid("encoder cleanup capacity exhausted")));
    }
    observer.videoCapturing(display);
    // A new encoder shares no reference frames with the old one, so the device can only start
    // decoding it from a keyframe.
    needsKeyframe = true;
    encoder.reset();
    lastBuffer.reset();

    auto color = ScreenSource::color(display);
    std::optional<StreamResolution::Request> asked;
    if (target.requestedSize)
        asked = StreamResolution::Request{target.requestedSize->first, target.requestedSize->second};
    auto size = ScreenSource::resolution(display, asked, target.nativeResolution);
    auto fallback = target.nativeResolution ? size.nativeFallback() : size.fallback();
    // Derived from the wish rather than from fps, so repeated restarts do not round an already
    // rounded rate.
    const int streamFPS = StreamResolution::frameRate(requestedFPS);

    std::optional<MadeEncoder> made;
    try {
        made = makeEncoder(encoderCandidates(size, fallback, wantsHEVC, hevc444Capability, streamFPS), color,
                           streamFPS);
    } catch (const std::exception&) {
        // No encoder was made to use the reservation, so it goes back before the observer hears of
        // the failure.
        slot.reset();
        return fail(std::current_exception());
    }

    // These members change only after makeEncoder has succeeded, because it compares the
    // candidates with their old values to decide whether the rate carries over.
    outputResolution = made->candidate.size;
    fps = streamFPS;
    rate = made->rate;
    streamCodec = made->candidate.codec;
    streamProfile = made->candidate.profile;
    // Built again because beginCapture used the old fps, which may differ from the rate just
    // chosen. The timer started below takes its interval from this cadence.
    cadence = VideoCadence(fps, maximumVideoWindow);
    sendPacer = SendPacer(fps, 1.5);
    scheduleVideoCadence();
    encoder = made->encoder;
    encoderReservation = std::move(slot);
    encoder->setVideoFrameTrace(videoFrameTrace);
    observer.videoSized(outputResolution);
    // The callbacks are in place before capture starts, so no encoded frame can come out unheard.
    listen(encoder);

    startSource(display, color);
}

HostVideoStream::MadeEncoder HostVideoStream::makeEncoder(const std::vector<EncoderCandidate>& candidates,
                                                          StreamColor color, int streamFPS) const {
    std::exception_ptr lastRefusal;
    for (const auto& candidate : candidates) {
        // A restart with the same stream keeps the rate controller and what it has learned. If
        // 1920x1080 gives way to 1280x720, a new one is made for 921600 pixels; the width is
        // widened to 64 bits before multiplying, so the product cannot overflow an int.
        const bool sameStream =
            candidate.codec == streamCodec && streamFPS == fps && candidate.size == outputResolution;
        RateController candidateRate =
            sameStream ? rate
                       : RateController(candidate.codec, streamFPS,
                                        static_cast<std::int64_t>(candidate.size.width) * candidate.size.height,
                                        maximumVideoWindow);
        // Candidates are tried in order and the first that can be created wins. Only a refusal
        // moves on to the next; any other exception leaves at once and ends up in prepareCapture's
        // handler.
        try {
            auto made = VideoEncoder::create({.width = candidate.size.width,
                                              .height = candidate.size.height,
                                              .fps = streamFPS,
                                              .codec = candidate.codec,
                                              .bitRate = static_cast<int>(candidateRate.bitRate()),
                                              .color = color,
                                              .hevcProfile = candidate.profile,
                                              .requireHardware = true,
                                              .lowLatencyRateControl = lowLatencyRateControl()});
            return {std::move(made), candidate, std::move(candidateRate)};
        } catch (const EncoderRefused&) {
            lastRefusal = std::current_exception();
        }
    }
    // The caller sees the last refusal; the general error below is left for an empty candidate
    // list.
    if (lastRefusal) std::rethrow_exception(lastRefusal);
    throw KavriError::invalid("No video encoder");
}

void HostVideoStream::listen(const std::shared_ptr<VideoEncoder>& made) {
    std::weak_ptr<HostVideoStream> weak = weak_from_this();
    // The encoder keeps this callback, so a strong reference to itself would form a cycle. If it
    // is gone when the task runs, encodedFrame receives null.
    std::weak_ptr<VideoEncoder> weakEncoder = made;
    made->setOnFrame([weak, weakEncoder, sessionQueue = queue](std::vector<std::uint8_t> payload, bool keyframe,
                                                               std::uint64_t timestamp) {
        sessionQueue->post([weak, weakEncoder, payload = std::move(payload), keyframe, timestamp]() mutable {
            auto self = weak.lock();
            if (self) self->encodedFrame(weakEncoder.lock(), std::move(payload), keyframe, timestamp);
        });
    });
    made->setOnError([weak, sessionQueue = queue](const KavriError& error) {
        // The error is a reference from the encoder's call, so it is copied into an exception
        // pointer before the hop.
        sessionQueue->post([weak, failure = std::make_exception_ptr(error)] {
            if (auto self = weak.lock()) self->fail(failure);
        });
    });
}

void HostVideoStream::startSource(std::uint32_t display, StreamColor color) {
    std::weak_ptr<HostVideoStream> weak = weak_from_this();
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
                // A failure counts only if its source is still the current one. The extra null
                // test is needed because an expired source and an empty member would compare
                // equal.
                if (self->source == ran.lock() && self->source) self->fail(error);
                return;
            }
            self->sourceStarted(ran.lock(), weakEncoder.lock());
        });
    };

    // A source that has started once is kept and pointed at the new display and size, which spares
    // a full stop and start. Its callbacks and audio encoder stay as they are.
    if (source && retargetsSource) {
        // Held weakly, so a retarget still waiting in the queue does nothing when the source has
        // since been released.
        std::weak_ptr<ScreenSource> running = source;
        captureQueue()->post([running, reportBack, display, color, width, height, streamFPS] {
            auto target = running.lock();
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
        captureQueue()->post([old] { old->stop(); });
    }

    auto made = std::make_shared<ScreenSource>();
    made->videoFrameTrace = videoFrameTrace;
    // There is no hop here, unlike in onError, since start() below is handed the session queue.
    made->onFrame = [weak](std::shared_ptr<PixelBuffer> buffer, MediaTime time, double) {
        if (auto self = weak.lock()) self->captureArrived(std::move(buffer), time);
    };
    std::weak_ptr<ScreenSource> weakSource = made;
    made->onError = [weak, weakSource, sessionQueue](const std::exception& error) {
        // The message is copied now, because the exception passed in need not outlive this call.
        auto failure = std::make_exception_ptr(KavriError::invalid(error.what()));
        sessionQueue->post([weak, weakSource, failure] {
            auto self = weak.lock();
            if (self && !self->closed && self->source && self->source == weakSource.lock()) self->fail(failure);
        });
    };
    if (wantsAudio) {
        // Each new source gets its own audio encoder. The callback carries both, so audioArrived
        // receives the pair a sample belongs to even after the members have been replaced.
        audioEncoder = std::make_shared<AudioEncoder>();
        made->onAudio = [weak, weakSource, audio = audioEncoder](std::shared_ptr<SampleBuffer> sample) {
            if (auto self = weak.lock()) self->audioArrived(weakSource.lock(), audio, *sample);
        };
    }
    source = made;
    // Copied here because the task runs on the capture queue and must not read members that belong
    // to the session queue.
    const bool showsCursor = !usesLocalCursor;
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

void HostVideoStream::sourceStarted(const std::shared_ptr<ScreenSource>& ran,
                                 const std::shared_ptr<VideoEncoder>& with) {
    // A start can finish after a close, a retirement or a replacement. Only the current source
    // together with the current encoder makes the stream ready.
    if (closed || encoderRetiring || !ran || ran != source || !with || with != encoder) return;
    captureReady = true;
    // Set only after a confirmed start, so a source that never ran is replaced instead of
    // retargeted.
    retargetsSource = true;
    observer.videoReady();
}

void HostVideoStream::holdStreamingActivity() {
    // Begun once and kept across restarts, until close() releases it.
    if (!latencyActivity)
        latencyActivity = ProcessActivities::current().beginActivity({.userInitiated = true, .latencyCritical = true},
                                                                     "Kavri streaming");
}

void HostVideoStream::scheduleVideoCadence() {
    holdStreamingActivity();
    armCadenceTimer(cadence.interval());
}

void HostVideoStream::armCadenceTimer(double firstTick) {
    if (refreshTimer) refreshTimer->cancel();
    std::weak_ptr<HostVideoStream> weak = weak_from_this();
    // A full interval starts a plain repeating timer. A shorter first tick uses a single shot that
    // then returns to repeating: with an interval of 16 ms and a shift of 4 ms, it fires after 12
    // ms and every 16 ms from there.
    if (firstTick >= cadence.interval()) {
        refreshTimer = queue->every(cadence.interval(), [weak] {
            if (auto self = weak.lock()) self->cadenceTimerFired();
        });
        return;
    }
    refreshTimer = queue->after(firstTick, [weak] {
        if (auto self = weak.lock()) {
            // The repeating timer is armed before the tick, because the tick may ask for another
            // shift. In the reverse order this call would overwrite that correction.
            self->armCadenceTimer(self->cadence.interval());
            self->cadenceTimerFired();
        }
    });
}

void HostVideoStream::cadenceTimerFired() {
    // A changed value after the tick shows that it submitted a new capture. Ticks that did not are
    // no measure of how long a capture waits, so they leave the timer alone.
    const auto before = cadence.submittedCapture();
    cadenceTick();
    // The tick itself can close the stream, and arming the timer after that would leave it running
    // on a closed stream.
    if (closed || !latestCaptureAt || cadence.submittedCapture() == before) return;
    // The capture's age at submission tells how far the timer lags behind the captures. A positive
    // shift brings the next tick forward once by that amount; zero keeps the phase.
    if (const double shift = CadencePhase::shift(now() - *latestCaptureAt); shift > 0)
        armCadenceTimer(cadence.interval() - shift);
}

}  // namespace kavri
