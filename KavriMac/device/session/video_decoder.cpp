/*
 * Turns encoded payloads into BGRA pictures through a platform decompression session. Each decode
 * call fixes the mode, parses the payload, rebuilds the session if the parameter sets changed, and
 * submits one sample. Output comes back through a handler that reaches only the Shared block: the
 * synchronous path leaves picture and status there for the waiting caller, the asynchronous path
 * finds its request by number. Whoever removes a request from the map under the lock owns its
 * completion, so it is called once, and with the lock released.
 */
#include "KavriMac/device/session/video_decoder.hpp"

#include "KavriMac/media/os_status.hpp"
#include "KavriMac/wire/video_payload.hpp"
#include "core/kavri_error.hpp"
#include "platform/codec/color_space_profiles.hpp"
#include "platform/codec/video_format_description.hpp"
#include "platform/media/four_cc.hpp"
#include "platform/media/image_buffer_keys.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace kavri {

// The output handler holds its own shared_ptr to this block, so it never has to reach the decoder
// object itself. The lock covers the fields below.
struct VideoDecoder::Shared {
    std::mutex lock;
    std::shared_ptr<PixelBuffer> image;
    std::int32_t outputStatus = 0;
    std::optional<std::pair<std::shared_ptr<VideoFrameTraceRecorder>, VideoFrameTraceToken>> syncTrace;
    // The number last given out, not the next free one; 0 means none has been given yet.
    std::uint64_t nextRequestID = 0;
    std::map<std::uint64_t, AsyncRequest> asyncRequests;
    // Samples of requests cancelled while the session may still be working on them. They are held
    // for as long as this block lives.
    std::vector<std::shared_ptr<const SampleBuffer>> cancelledSamples;

    void synchronousOutput(std::int32_t status, std::uint32_t infoFlags, std::shared_ptr<PixelBuffer> output);
    void asynchronousOutput(std::optional<std::uint64_t> reference, std::int32_t status, std::uint32_t infoFlags,
                            std::shared_ptr<PixelBuffer> output);
    // Removes the request and calls its completion outside the lock; a request already finished
    // is not found again.
    void finish(std::uint64_t id, DecodedVideoResult result);
};

namespace {

std::exception_ptr failure(std::string text) { return std::make_exception_ptr(KavriError::invalid(std::move(text))); }

std::string statusText(std::string_view operation, std::int32_t status) {
    return std::string(operation) + ": OSStatus " + std::to_string(status);
}

void traceCallback(const std::shared_ptr<VideoFrameTraceRecorder>& recorder, const VideoFrameTraceToken& token,
                   std::uint64_t at, std::int32_t status, std::uint32_t aux, bool failed) {
    recorder->record(VideoFrameTraceStage::decodeCallback,
                     {.token = token,
                      .at = at,
                      .value = status,
                      .aux = aux,
                      .outcome = failed ? VideoFrameTraceOutcome::failed : VideoFrameTraceOutcome::completed});
}

}  // namespace

void VideoDecoder::Shared::synchronousOutput(std::int32_t status, std::uint32_t infoFlags,
                                             std::shared_ptr<PixelBuffer> output) {
    const auto at = VideoFrameTraceRecorder::now();
    // A zero status without a picture is a failure too.
    const bool failed = status != 0 || !output;
    std::optional<std::pair<std::shared_ptr<VideoFrameTraceRecorder>, VideoFrameTraceToken>> trace;
    {
        std::lock_guard guard(lock);
        outputStatus = status;
        image = std::move(output);
        // Copied under the lock and recorded after it, so the recorder is never called with the
        // lock held.
        trace = syncTrace;
    }
    if (trace) traceCallback(trace->first, trace->second, at, status, infoFlags, failed);
}

void VideoDecoder::Shared::asynchronousOutput(std::optional<std::uint64_t> reference, std::int32_t status,
                                              std::uint32_t infoFlags, std::shared_ptr<PixelBuffer> output) {
    // Synchronous submissions carry no reference, so output without one belongs to the waiting
    // decode call.
    if (!reference) {
        synchronousOutput(status, infoFlags, std::move(output));
        return;
    }
    const auto at = VideoFrameTraceRecorder::now();
    AsyncRequest request;
    {
        std::lock_guard guard(lock);
        auto found = asyncRequests.find(*reference);
        // The request may already have been cancelled, drained or failed during submission; its
        // completion has then been taken, and this late picture is discarded.
        if (found == asyncRequests.end()) return;
        request = std::move(found->second);
        asyncRequests.erase(found);
    }
    const bool dropped = (infoFlags & DecodeInfoFlag::frameDropped) != 0;
    if (request.traceRecorder && request.traceToken) {
        traceCallback(request.traceRecorder, *request.traceToken, at, status, infoFlags, status != 0 || !output || dropped);
    }
    // The status is tested first so that the error text carries its code. A dropped frame can come
    // with status 0 and would otherwise pass for a success.
    if (status != 0) {
        request.completion(failure(statusText("decoded frame", status)));
    } else if (dropped || !output) {
        request.completion(failure("decoder returned no image"));
    } else {
        // The profile and the other facts come from the request, not from the decoder, whose
        // fields may by now describe a newer format.
        completeDisplayColorProfile(*output, request.profile);
        request.completion(DecodedVideoFrame{std::move(output), request.revision, request.metadata, request.hardwareUsed,
                                             request.hardwareQueryStatus, request.decoderID, request.timestamp});
    }
}

void VideoDecoder::Shared::finish(std::uint64_t id, DecodedVideoResult result) {
    Completion completion;
    {
        std::lock_guard guard(lock);
        auto found = asyncRequests.find(id);
        if (found == asyncRequests.end()) return;
        // Moved out so the call happens after the lock is released. A completion that asks for
        // pendingAsyncCount would otherwise block on a mutex its own thread holds.
        completion = std::move(found->second.completion);
        asyncRequests.erase(found);
    }
    completion(std::move(result));
}

// The pending limit is forced into 16 to 32: asking for 8 gives 16, asking for 100 gives 32. No
// session exists until the first decode call has read its parameter sets.
VideoDecoder::VideoDecoder(VideoCodec codec, bool requireHardware, std::int64_t maximumPendingFrames)
    : codec_(codec),
      requireHardware_(requireHardware),
      shared_(std::make_shared<Shared>()),
      decoderID_(randomUuid()),
      maximumPendingFrames_(std::clamp<std::int64_t>(maximumPendingFrames, 16, 32)) {}

VideoDecoder::~VideoDecoder() {
    if (!session_) return;
    // Waiting comes first so that frames the session still delivers complete with their pictures;
    // only requests left after that get the error. Without a session nothing is pending, because
    // retiring one drains the map.
    session_->waitForAsynchronousFrames();
    drainPending("decoder closed");
    session_->invalidate();
}

std::size_t VideoDecoder::pendingAsyncCount() const {
    std::lock_guard guard(shared_->lock);
    return shared_->asyncRequests.size();
}

std::uint64_t VideoDecoder::nextRequestID(std::uint64_t last, const std::function<bool(std::uint64_t id)>& inFlight) {
    std::uint64_t id = last;
    // Unsigned overflow wraps, so after the largest value the sum is 0 and is skipped. If 1 is
    // then still in flight, the result is 2.
    do {
        ++id;
    } while (id == 0 || inFlight(id));
    return id;
}

// The first call fixes the mode even if that call fails later on, for example on a bad payload.
// prepareFormat relies on this to choose the output handler.
void VideoDecoder::checkMode(DecodeMode mode) {
    if (cancelled_) throw KavriError::invalid("decoder cancelled");
    if (decodeMode_ && *decodeMode_ != mode) throw KavriError::invalid("sync and async decoder APIs cannot be mixed");
    decodeMode_ = mode;
}

void VideoDecoder::drainPending(const std::string& error) {
    std::map<std::uint64_t, AsyncRequest> taken;
    {
        std::lock_guard guard(shared_->lock);
        // Taking the whole map at once means that output arriving during the loop below finds no
        // request and cannot complete one twice.
        taken.swap(shared_->asyncRequests);
    }
    for (auto& [id, request] : taken) request.completion(failure(error));
}

void VideoDecoder::retireSession() {
    if (!session_) return;
    if (decodeMode_ == DecodeMode::asynchronous) {
        // Frames already submitted finish against the old format before anything is replaced. What
        // remains is failed here, so no request waits for a session that is gone.
        const std::int32_t status = session_->waitForAsynchronousFrames();
        drainPending("decoder format changed");
        session_->invalidate();
        if (status != 0) {
            // The session is let go before the status is reported, so the next decode call builds
            // a new one instead of reusing the invalidated one.
            session_.reset();
            check(status, "wait for decoder format change");
        }
    } else {
        session_->waitForAsynchronousFrames();
        session_->invalidate();
    }
}

// Leaves a session that matches `sets`, or none at all when a step of the rebuild fails, so the
// next call starts over even with equal sets.
void VideoDecoder::prepareFormat(const std::vector<std::vector<std::uint8_t>>& sets) {
    // Equal sets without a session (a replacement that failed) rebuild the format from them.
    if (session_ && sets == lastSets_) return;
    retireSession();
    session_.reset();
    // Cleared before the rebuild so that a failure does not leave the old session's answers on
    // show.
    usesHardwareAcceleration_.reset();
    hardwareQueryStatus_.reset();
    realTimePropertyStatus_.reset();
    realTimeQueryStatus_.reset();
    usesRealTime_.reset();

    createFormat(sets);
    formatColorMetadata_ = VideoColorMetadata::from(*format_);
    cacheDisplayColorProfile();
    // Counts formats built, not sessions: a format refused below for its size has already used up
    // a revision.
    ++formatRevision_;
    const std::int64_t width = format_->width();
    const std::int64_t height = format_->height();
    // Both limits apply. 8192 x 2048 is exactly 16,777,216 pixels and passes, while 7680 x 4320
    // has sides within range but 33,177,600 pixels and is refused.
    if (width < 1 || width > maximumDimension || height < 1 || height > maximumDimension || width * height > maximumPixels) {
        throw KavriError::invalid("Video dimensions exceed decoder limit");
    }

    std::optional<DecoderSpecification> decoderSpecification;
    if (requireHardware_) decoderSpecification = DecoderSpecification{true};
    const DecompressionImageAttributes attributes{PixelFormat::bgra32, true, true};
    DecompressionOutputHandler handler;
    if (decodeMode_ == DecodeMode::asynchronous) {
        // The capture is the Shared block and not `this`, because this handler may run on another
        // thread.
        handler = [shared = shared_](std::optional<std::uint64_t> reference, std::int32_t status, std::uint32_t flags,
                                     std::shared_ptr<PixelBuffer> image, MediaTime) {
            shared->asynchronousOutput(reference, status, flags, std::move(image));
        };
    } else {
        handler = [shared = shared_](std::optional<std::uint64_t>, std::int32_t status, std::uint32_t flags,
                                     std::shared_ptr<PixelBuffer> image, MediaTime) {
            shared->synchronousOutput(status, flags, std::move(image));
        };
    }
    std::shared_ptr<DecompressionSession> made;
    check(DecompressionSession::create(format_, decoderSpecification, attributes, std::move(handler), made), "create decoder");
    session_ = std::move(made);

    // Real-time mode is a request, not a condition: both status codes are stored and decoding goes
    // on whatever they say. usesRealTime_ stays empty when the query gives no answer, which
    // differs from false.
    realTimePropertyStatus_ = session_->setProperty(DecompressionPropertyKey::realTime, MediaValue(true));
    std::optional<MediaValue> realTime;
    realTimeQueryStatus_ = session_->copyProperty(DecompressionPropertyKey::realTime, realTime);
    if (*realTimeQueryStatus_ == 0 && realTime) usesRealTime_ = realTime->boolean();
    queryHardwareAcceleration();
    // Stored last, so it describes the sets of a session that was really created.
    lastSets_ = sets;
}

void VideoDecoder::createFormat(const std::vector<std::vector<std::uint8_t>>& sets) {
    const std::uint32_t type = codec_ == VideoCodec::hevc ? VideoCodecType::hevc : VideoCodecType::h264;
    std::shared_ptr<const FormatDescription> made;
    check(createVideoFormatDescription(type, sets, 4, made), "create video format");
    format_ = std::move(made);
}

void VideoDecoder::queryHardwareAcceleration() {
    std::optional<MediaValue> value;
    hardwareQueryStatus_ = session_->copyProperty(DecompressionPropertyKey::usingHardwareAcceleratedVideoDecoder, value);
    // Stays empty when the query fails, so callers can tell unknown from software decoding.
    if (*hardwareQueryStatus_ == 0 && value) usesHardwareAcceleration_ = value->boolean();
}

void VideoDecoder::cacheDisplayColorProfile() {
    displayProfile_.reset();
    if (!formatColorMetadata_) return;
    static constexpr std::pair<StreamColor, const char*> order[] = {
        {StreamColor::displayP3, ColorSpace::displayP3},
        {StreamColor::sRGB, ColorSpace::sRGB},
        {StreamColor::rec709, ColorSpace::itur709},
    };
    // The first matching colour ends the search even if its ICC data cannot be had. A Display P3
    // match without data leaves no profile and does not fall through to sRGB.
    for (const auto& [color, name] : order) {
        if (!formatColorMetadata_->matches(color)) continue;
        if (auto icc = ColorSpaceProfiles::iccData(name)) displayProfile_ = DisplayProfile{color, ColorSpace{name}, std::move(*icc)};
        return;
    }
}

// Adds an ICC profile only where the picture lacks one. The picture's own colour metadata must
// match the cached colour, so a picture tagged differently from its format is left alone.
void VideoDecoder::completeDisplayColorProfile(PixelBuffer& image, const std::optional<DisplayProfile>& profile) {
    if (image.attachments().find(ImageBufferKey::iccProfile) != nullptr || !profile) return;
    if (!VideoColorMetadata::from(image).matches(profile->color)) return;
    // A picture that already names an RGB space keeps it and gets that space's ICC data, not the
    // cached one. An unnamed or non-RGB space is left unchanged.
    if (const auto& space = image.colorSpace()) {
        if (!space->name || !ColorSpaceProfiles::isRGB(*space->name)) return;
        if (auto icc = ColorSpaceProfiles::iccData(*space->name))
            image.setAttachment(std::string(ImageBufferKey::iccProfile), std::move(*icc));
        return;
    }
    image.setColorSpace(profile->space);
    image.setAttachment(std::string(ImageBufferKey::iccProfile), profile->icc);
}

std::shared_ptr<SampleBuffer> VideoDecoder::makeSample(std::span<const std::uint8_t> units, std::uint64_t timestamp) const {
    auto sample = std::make_shared<SampleBuffer>();
    // The timescale makes the timestamp nanoseconds: 1,500,000,000 is 1.5 s. Values beyond the
    // signed range are capped, since the cast would turn them negative; the asynchronous result
    // still reports the original number.
    const auto clamped = std::min<std::uint64_t>(timestamp, std::numeric_limits<std::int64_t>::max());
    sample->presentationTime = MediaTime::make(static_cast<std::int64_t>(clamped), 1'000'000'000);
    sample->sampleCount = 1;
    sample->videoFormat = format_;
    // The bytes are copied, so an asynchronous decode does not depend on the caller's buffer after
    // decodeAsync returns.
    sample->dataBuffer = std::vector<std::uint8_t>(units.begin(), units.end());
    return sample;
}

namespace {
std::vector<std::vector<std::uint8_t>> setsOf(const VideoPayload& payload) {
    std::vector<std::vector<std::uint8_t>> sets;
    // Copies into owned vectors, which lastSets_ can keep after the payload is gone.
    for (const auto& set : payload.parameterSets()) sets.emplace_back(set.begin(), set.end());
    return sets;
}
}  // namespace

std::shared_ptr<PixelBuffer> VideoDecoder::decode(std::span<const std::uint8_t> data, std::uint64_t timestamp,
                                                  std::optional<VideoFrameTraceToken> traceToken) {
    checkMode(DecodeMode::synchronous);
    const auto payload = VideoPayload::decode(codec_, data);
    prepareFormat(setsOf(payload));
    const auto sample = makeSample(payload.avcc(), timestamp);
    {
        std::lock_guard guard(shared_->lock);
        // Clears what an earlier call may have left, so that a frame without output is not
        // answered with an older picture.
        shared_->image.reset();
        shared_->outputStatus = 0;
        shared_->syncTrace.reset();
        if (videoFrameTrace && traceToken) shared_->syncTrace.emplace(videoFrameTrace, *traceToken);
    }
    // Clears the trace on every way out, including the throws below. Its destructor takes the
    // lock, so it must not be declared inside a scope that holds it.
    struct ClearTrace {
        Shared& shared;
        ~ClearTrace() {
            std::lock_guard guard(shared.lock);
            shared.syncTrace.reset();
        }
    } clearTrace{*shared_};
    check(session_->decodeFrame(*sample, DecodeFrameFlag::enableAsynchronousDecompression, std::nullopt, nullptr),
          "decode frame");
    // Output may arrive on another thread; picture and status are complete only after this wait.
    // The three checks cover submission, waiting and the frame itself.
    check(session_->waitForAsynchronousFrames(), "wait for decoder");
    std::shared_ptr<PixelBuffer> image;
    std::int32_t status = 0;
    {
        std::lock_guard guard(shared_->lock);
        image = std::move(shared_->image);
        status = shared_->outputStatus;
    }
    check(status, "decoded frame");
    if (!image) throw KavriError::invalid("decoder returned no image");
    completeDisplayColorProfile(*image, displayProfile_);
    return image;
}

// Errors up to the pending limit are thrown and `completion` is not called. Once the request is in
// the map, a refused or dropped frame is reported through `completion`, possibly before this
// method returns.
void VideoDecoder::decodeAsync(std::span<const std::uint8_t> data, std::uint64_t timestamp,
                               std::optional<VideoFrameTraceToken> traceToken, Completion completion) {
    checkMode(DecodeMode::asynchronous);
    const auto payload = VideoPayload::decode(codec_, data);
    prepareFormat(setsOf(payload));
    {
        std::lock_guard guard(shared_->lock);
        // Tested after prepareFormat, because a format change drains the older requests and so
        // makes room.
        if (static_cast<std::int64_t>(shared_->asyncRequests.size()) >= maximumPendingFrames_) {
            throw KavriError::invalid("too many pending video frames");
        }
    }
    const auto sample = makeSample(payload.avcc(), timestamp);
    std::uint64_t id = 0;
    {
        std::lock_guard guard(shared_->lock);
        // The lock is already held here, so the check reads the map directly; locking again inside
        // it would deadlock.
        id = nextRequestID(shared_->nextRequestID, [this](std::uint64_t taken) { return shared_->asyncRequests.contains(taken); });
        shared_->nextRequestID = id;
        // The entry must exist before decodeFrame, since output can arrive before that call
        // returns. It copies the current format facts, so a later format change cannot relabel
        // this frame.
        shared_->asyncRequests.emplace(id, AsyncRequest{sample, timestamp, formatRevision_, formatColorMetadata_,
                                                        usesHardwareAcceleration_, hardwareQueryStatus_, displayProfile_,
                                                        decoderID_, videoFrameTrace, traceToken, std::move(completion)});
    }
    std::uint32_t infoFlags = 0;
    const std::int32_t status =
        session_->decodeFrame(*sample, DecodeFrameFlag::enableAsynchronousDecompression, id, &infoFlags);
    // Both conditions may hold, or the output handler may have been quicker; finish does nothing
    // for a number already removed.
    if (status != 0) shared_->finish(id, failure(statusText("decode frame", status)));
    if ((infoFlags & DecodeInfoFlag::frameDropped) != 0) shared_->finish(id, failure("decoder dropped frame"));
}

void VideoDecoder::cancelPendingDecodes() {
    if (cancelled_) return;
    // This is final: nothing resets the flag, and checkMode refuses further decode calls in either
    // mode.
    cancelled_ = true;
    std::map<std::uint64_t, AsyncRequest> taken;
    {
        std::lock_guard guard(shared_->lock);
        taken.swap(shared_->asyncRequests);
        shared_->cancelledSamples.clear();
        // Cancelling does not wait for the session, so the samples are kept alive while it may
        // still use them. Output that comes later finds no request and is dropped.
        for (const auto& [id, request] : taken) shared_->cancelledSamples.push_back(request.sample);
    }
    for (auto& [id, request] : taken) request.completion(failure("decoder cancelled"));
}

}  // namespace kavri
