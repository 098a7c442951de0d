/*
 * Compresses pixel buffers through a platform compression session and hands each result on as an
 * encoded payload. create() opens the session, encode() checks a picture's colour and submits it,
 * and the session answers through output(), which builds the payload and calls onFrame or onError.
 * Three locks split the shared state: sessionLock_ for the session, stateLock_ for callbacks,
 * recorder and metadata, and traceLock_ for pending trace requests. No two are held at once, and
 * none is held during a session call or a callback. After invalidate() the encoder can't be used
 * to encode again.
 */
#include "KavriMac/media/video_encoder.hpp"

#include "KavriMac/media/os_status.hpp"
#include "KavriMac/wire/video_payload.hpp"
#include "platform/codec/codec_status.hpp"
#include "platform/media/image_buffer_keys.hpp"

#include <limits>
#include <string>

namespace kavri {

namespace {

std::string statusText(std::string_view operation, std::int32_t status) {
    return std::string(operation) + ": OSStatus " + std::to_string(status);
}

// The parameter set at `index` of the session's codec; a description of another codec is refused.
std::int32_t parameterSet(const FormatDescription& format, std::uint32_t codecType, std::size_t index,
                          std::size_t& count, std::vector<std::uint8_t>& set) {
    if (format.codecType() != codecType) {
        return CodecStatus::parameterError;
    }
    // Written before the index is checked, because the loop in payload() learns from it how many
    // sets there are.
    count = format.parameterSets().size();
    if (index >= count) {
        return CodecStatus::parameterError;
    }
    set = format.parameterSets()[index];
    return CodecStatus::ok;
}

}  // namespace

VideoEncoder::VideoEncoder(VideoCodec codec, int bitRate, StreamColor color, HEVCProfile hevcProfile)
    : codec_(codec), bitRate_(bitRate), color_(color), hevcProfile_(hevcProfile) {}

VideoEncoder::~VideoEncoder() { invalidate(); }

std::shared_ptr<VideoEncoder> VideoEncoder::create(const Settings& settings, const SessionMaker& makeSession) {
    if (settings.hevcProfile != HEVCProfile::main && settings.codec != VideoCodec::hevc) {
        throw KavriError::invalid("HEVC profile requires HEVC codec");
    }
    // The shared pointer has to exist before open() runs, since the session's callback takes a
    // weak reference from it.
    std::shared_ptr<VideoEncoder> encoder(
        new VideoEncoder(settings.codec, settings.bitRate, settings.color, settings.hevcProfile));
    // Low latency is tried first and dropped if refused, but only when hardware is required as
    // well; in every other case the one attempt runs without it.
    const std::vector<bool> choices = settings.requireHardware && settings.lowLatencyRateControl
                                          ? std::vector<bool>{true, false}
                                          : std::vector<bool>{false};
    std::optional<KavriError> failure;
    for (const bool lowLatency : choices) {
        try {
            std::shared_ptr<CompressionSession> session;
            open(encoder, makeSession, settings.width, settings.height, settings.fps, settings.requireHardware,
                 lowLatency, session);
            // The session is published only now, when open() has configured and prepared it, so
            // other methods never meet a half-configured one.
            std::lock_guard lock(encoder->sessionLock_);
            encoder->session_ = std::move(session);
            encoder->usesLowLatencyRateControl_ = lowLatency;
            return encoder;
        } catch (const KavriError& error) {
            // Every failure here is a status the platform gave for this configuration.
            failure = error;
        }
    }
    // There is at least one attempt, and a KavriError from each is the only way to get here, so
    // the optional is set. It holds the last refusal: with two attempts, the one without low
    // latency.
    throw EncoderRefused(*failure);
}

std::int32_t VideoEncoder::open(const std::shared_ptr<VideoEncoder>& encoder, const SessionMaker& makeSession,
                                int width, int height, int fps, bool requireHardware, bool lowLatency,
                                std::shared_ptr<CompressionSession>& session) {
    std::optional<EncoderRequirements> encoderRequirements;
    if (requireHardware || lowLatency) {
        encoderRequirements = EncoderRequirements{requireHardware, lowLatency};
    }
    // The encoder owns the session, so a callback that owned the encoder could keep both alive for
    // ever. An output that arrives after the encoder is gone finds the lock() empty and is
    // dropped.
    const std::weak_ptr<VideoEncoder> weak = encoder;
    const auto codecType = encoder->codec_ == VideoCodec::hevc ? VideoCodecType::hevc : VideoCodecType::h264;
    check(makeSession(
              static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), codecType, encoderRequirements,
              [weak](std::optional<std::uint64_t> reference, std::int32_t status, std::uint32_t flags,
                     std::shared_ptr<const SampleBuffer> sample) {
                  // The encoder stays alive while one output is handled.
                  if (const auto self = weak.lock()) {
                      self->output(reference, status, flags, sample);
                  }
              },
              session),
          "create hardware encoder");

    CompressionProperties properties;
    properties.realTime = true;
    properties.allowFrameReordering = false;
    if (encoder->codec_ == VideoCodec::hevc) {
        properties.profileLevel = std::string(encoder->hevcProfile_ == HEVCProfile::main44410
                                                  ? ProfileLevel::hevcMain44410Auto
                                                  : ProfileLevel::hevcMainAuto);
    } else {
        properties.profileLevel = std::string(ProfileLevel::h264HighAuto);
    }
    properties.expectedFrameRate = fps;
    properties.averageBitRate = encoder->bitRate_;
    // The largest interval, with no limit by duration, leaves key frames in practice to the
    // keyframe argument of encode().
    properties.maxKeyFrameInterval = std::numeric_limits<std::int32_t>::max();
    properties.maxKeyFrameIntervalDuration = 0;
    properties.colorPrimaries = std::string(primaries(encoder->color_));
    properties.transferFunction = std::string(transfer(encoder->color_));
    properties.yCbCrMatrix = std::string(matrix(encoder->color_));
    // A session that refuses its settings is shut down before the error goes on, so the next
    // attempt in create() starts with nothing left open.
    try {
        check(session->setProperties(properties), "encoder properties");
        check(session->prepareToEncodeFrames(), "prepare encoder");
    } catch (...) {
        session->invalidate();
        session.reset();
        throw;
    }
    return CodecStatus::ok;
}

std::shared_ptr<CompressionSession> VideoEncoder::currentSession() const {
    // Callers get their own reference and use it with the lock released. If invalidate() clears
    // session_ meanwhile, the object still lives until the caller is done.
    std::lock_guard lock(sessionLock_);
    return session_;
}

void VideoEncoder::setBitRate(int bitRate) {
    const auto session = currentSession();
    if (!session || bitRate == bitRate_) {
        return;
    }
    CompressionProperties properties;
    properties.averageBitRate = bitRate;
    // The new rate is remembered only once the session has accepted it. After a refusal the old
    // value stays, so the same request is tried again and not skipped as unchanged.
    if (session->setProperties(properties) == CodecStatus::ok) {
        bitRate_ = bitRate;
    }
}

void VideoEncoder::encode(const std::shared_ptr<PixelBuffer>& pixelBuffer, MediaTime timestamp, bool keyframe,
                          std::optional<VideoFrameTraceToken> traceToken) {
    const auto session = currentSession();
    if (!session) {
        throw KavriError::invalid("encoder invalidated");
    }
    if (!pixelBuffer) {
        throw KavriError::invalid("submit frame: OSStatus " + std::to_string(CodecStatus::parameterError));
    }
    const auto tags = VideoColorMetadata::from(*pixelBuffer);
    // Empty when the buffer names no colour space or one that belongs to no stream colour. The
    // tags present are still compared below, but none is added.
    const auto capture = tags.cgColorSpaceName ? streamColorOfColorSpace(*tags.cgColorSpaceName) : std::nullopt;
    if (capture && *capture != color_) {
        throw KavriError::invalid("capture color profile does not match encoder");
    }
    if (tags.primaries && *tags.primaries != primaries(color_)) {
        throw KavriError::invalid("capture color primaries do not match encoder");
    }
    if (tags.transfer && *tags.transfer != transfer(color_)) {
        throw KavriError::invalid("capture transfer function does not match encoder");
    }
    if (tags.matrix && *tags.matrix != matrix(color_)) {
        throw KavriError::invalid("capture YCbCr matrix does not match encoder");
    }
    // Only a recognised colour space, already found equal to the encoder's, justifies filling in
    // tags. Just the missing ones are written, and they go onto the caller's own buffer.
    if (capture) {
        if (!tags.primaries) {
            pixelBuffer->setAttachment(std::string(ImageBufferKey::colorPrimaries), std::string(primaries(color_)));
        }
        if (!tags.transfer) {
            pixelBuffer->setAttachment(std::string(ImageBufferKey::transferFunction), std::string(transfer(color_)));
        }
        if (!tags.matrix) {
            pixelBuffer->setAttachment(std::string(ImageBufferKey::yCbCrMatrix),
                                       std::string(matrix(color_)));
        }
    }

    std::shared_ptr<VideoFrameTraceRecorder> recorder;
    {
        std::lock_guard lock(stateLock_);
        recorder = videoFrameTrace_;
    }
    std::optional<std::uint64_t> request;
    if (recorder && recorder->isEnabled() && traceToken) {
        std::lock_guard lock(traceLock_);
        // From one below the maximum the count goes on at 1, so the wrap skips both the maximum
        // and 0.
        nextTraceRequest_ = nextTraceRequest_ == std::numeric_limits<std::uint64_t>::max() - 1 ? 1 : nextTraceRequest_ + 1;
        request = nextTraceRequest_;
        // Stored before the frame is submitted, so output() finds the entry however soon the
        // callback comes.
        traceRequests_[*request] = TraceRequest{recorder, *traceToken};
    }
    const auto status = session->encodeFrame(pixelBuffer, timestamp, MediaTime::invalid(), FrameProperties{keyframe},
                                             request);
    // A refused frame may get no callback, so its entry is taken out here. output() removes
    // entries under the same lock, so whichever side finds the entry records the outcome, and it
    // is recorded once.
    if (status != CodecStatus::ok && request) {
        std::optional<TraceRequest> failed;
        {
            std::lock_guard lock(traceLock_);
            if (const auto found = traceRequests_.find(*request); found != traceRequests_.end()) {
                failed = std::move(found->second);
                traceRequests_.erase(found);
            }
        }
        if (failed) {
            failed->recorder->record(
                VideoFrameTraceStage::encodeCallback,
                {.token = failed->token, .value = status, .outcome = VideoFrameTraceOutcome::failed});
        }
    }
    // Throws on failure, so it has to follow the trace clean-up above.
    check(status, "submit frame");
}

void VideoEncoder::output(std::optional<std::uint64_t> reference, std::int32_t status, std::uint32_t infoFlags,
                          const std::shared_ptr<const SampleBuffer>& sample) {
    if (reference) {
        std::optional<TraceRequest> request;
        {
            std::lock_guard lock(traceLock_);
            if (const auto found = traceRequests_.find(*reference); found != traceRequests_.end()) {
                request = std::move(found->second);
                traceRequests_.erase(found);
            }
        }
        if (request) {
            // A good status without a sample, as for a dropped frame, counts as failed in the
            // trace and is then reported as a missing sample below.
            const bool completed = sample && status == CodecStatus::ok;
            request->recorder->record(
                VideoFrameTraceStage::encodeCallback,
                {.token = request->token,
                 .value = status,
                 .aux = infoFlags,
                 .outcome = completed ? VideoFrameTraceOutcome::completed : VideoFrameTraceOutcome::failed});
        }
    }
    // The throws in this block are caught at its end and turned into onError calls, so a
    // KavriError raised here does not escape into the codec's thread. One thrown by onFrame itself
    // takes the same path.
    try {
        if (status != CodecStatus::ok) {
            throw KavriError::invalid(statusText("encode callback", status));
        }
        if (!sample || !sample->dataReady) {
            throw KavriError::invalid("missing encoded sample");
        }
        if (!sample->videoFormat || !sample->dataBuffer) {
            throw KavriError::invalid("missing encoded data");
        }
        {
            auto metadata = VideoColorMetadata::from(*sample->videoFormat);
            std::lock_guard lock(stateLock_);
            encodedColorMetadata_ = std::move(metadata);
        }
        auto bytes = payload(*sample);

        // A sample counts as a key frame unless its attachment says otherwise: a missing
        // attachment, entry or boolean leaves this true, and notSync = true makes it false.
        bool keyframe = true;
        if (const auto* attachment = sample->firstAttachment()) {
            if (const auto* notSync = attachment->find(SampleAttachmentKey::notSync)) {
                if (const auto flag = notSync->boolean()) keyframe = !*flag;
            }
        }
        // In nanoseconds: 3 at a timescale of 60 becomes 50,000,000. Invalid, zero and negative
        // times all give 0, since a negative value would wrap to a huge unsigned one.
        std::uint64_t timestamp = 0;
        const auto nanoseconds = sample->presentationTime.converted(1'000'000'000);
        if (nanoseconds.isNumeric() && nanoseconds.value > 0) {
            timestamp = static_cast<std::uint64_t>(nanoseconds.value);
        }
        // Copied so that the call runs without the lock; the callback may then use the setters or
        // encodedColorMetadata() without blocking itself.
        FrameCallback onFrame;
        {
            std::lock_guard lock(stateLock_);
            onFrame = onFrame_;
        }
        if (onFrame) {
            onFrame(std::move(bytes), keyframe, timestamp);
        }
    } catch (const KavriError& error) {
        ErrorCallback onError;
        {
            std::lock_guard lock(stateLock_);
            onError = onError_;
        }
        if (onError) {
            onError(error);
        }
    }
}

std::vector<std::uint8_t> VideoEncoder::payload(const SampleBuffer& sample) {
    const auto codecType = codec_ == VideoCodec::hevc ? VideoCodecType::hevc : VideoCodecType::h264;
    std::vector<std::vector<std::uint8_t>> sets;
    // Starts at 1 only to enter the loop; the first call replaces it with the real count. With
    // three sets the loop runs for indices 0 to 2, and with none the first call fails and the
    // frame is refused.
    std::size_t count = 1;
    for (std::size_t index = 0; index < count; ++index) {
        std::vector<std::uint8_t> set;
        if (const auto status = parameterSet(*sample.videoFormat, codecType, index, count, set); status != 0) {
            throw KavriError::invalid(statusText("read parameter sets", status));
        }
        if (set.empty()) {
            throw KavriError::invalid("empty parameter set");
        }
        sets.push_back(std::move(set));
    }
    const auto& data = *sample.dataBuffer;
    // Data of exactly maximumPayload bytes is refused too.
    if (data.empty() || data.size() >= static_cast<std::size_t>(WireHeader::maximumPayload)) {
        throw KavriError::invalid("encoded frame exceeds limit");
    }
    return VideoPayload(codec_, sets, data).encoded();
}

void VideoEncoder::finish() {
    if (const auto session = currentSession()) {
        // An invalid time sets no cut-off, so all pending frames are completed. Their outputs can
        // take the locks they need, as none is held here.
        session->completeFrames(MediaTime::invalid());
    }
}

void VideoEncoder::invalidate() {
    std::shared_ptr<CompressionSession> session;
    {
        std::lock_guard lock(sessionLock_);
        // Moving the session out under the lock lets just one caller shut it down; a repeated
        // call, such as the destructor's, finds none. Later calls to encode() throw, while
        // setBitRate() and finish() do nothing.
        session = std::move(session_);
        session_.reset();
    }
    if (session) {
        session->invalidate();
    }
    std::lock_guard lock(traceLock_);
    // Requests still waiting are dropped without a trace record.
    traceRequests_.clear();
}

std::optional<VideoColorMetadata> VideoEncoder::encodedColorMetadata() const {
    // Empty until the first output that carries a video format, then replaced by each later one.
    std::lock_guard lock(stateLock_);
    return encodedColorMetadata_;
}

void VideoEncoder::setOnFrame(FrameCallback callback) {
    // An output that has already copied the old callback still calls it once after this returns.
    std::lock_guard lock(stateLock_);
    onFrame_ = std::move(callback);
}

void VideoEncoder::setOnError(ErrorCallback callback) {
    std::lock_guard lock(stateLock_);
    onError_ = std::move(callback);
}

void VideoEncoder::setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder) {
    std::lock_guard lock(stateLock_);
    // Applies to later frames only; a pending request keeps the recorder it was submitted with.
    videoFrameTrace_ = std::move(recorder);
}

}  // namespace kavri
