/*
 * Runs a video compression session whose encoding happens on one background thread. The session
 * checks each call under a mutex and queues frames as jobs; the worker takes them in order,
 * encodes them without the lock, wraps each result as a sample and passes it on towards the output
 * handler. Preparing, either explicitly or through the first frame, opens the encoder, starts the
 * thread and fixes the profile, frame rate and colours, so those must be set before it. Completing
 * waits until the queue is empty, while invalidating discards the queue and ends the thread.
 */
#include "platform/codec/compression_session.hpp"

#include "platform/codec/codec_status.hpp"
#include "platform/codec/picture_encoder.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/codec/stand_in_encoder.hpp"
#include "platform/media/four_cc.hpp"
#include "platform/media/image_buffer_keys.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kavri {

namespace {

// One submitted frame. The image reference keeps the pixels alive until they are encoded, and
// frameReference goes back to the handler unchanged.
struct Job {
    std::shared_ptr<const PixelBuffer> image;
    MediaTime presentationTime;
    MediaTime duration;
    bool forceKeyFrame = false;
    std::optional<std::uint64_t> frameReference;
};

// The state that the session's thread shares with the session. The thread holds it too, so it
// stays alive when the session is invalidated from inside its own output handler.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    // Signalled after each finished job and on invalidation; completeFrames waits on it.
    std::condition_variable idle;
    std::deque<Job> jobs;
    // True from taking a job until its output has been passed on. An empty queue alone therefore
    // does not mean that the work is done.
    bool busy = false;
    bool stopping = false;
    // A rate waiting for the worker, which applies it before its next frame. Only the latest
    // survives: setting 4000000 and then 6000000 between two frames gives the encoder just
    // 6000000.
    std::optional<int> pendingBitRate;
    // Null until the session is prepared, which is also how the session tells whether it is. From
    // then on only the worker's thread calls into it, so those calls need no lock.
    std::unique_ptr<PictureEncoder> encoder;
    std::uint32_t codecType = 0;
    CompressionOutputHandler handler;
    std::string primaries;
    std::string transfer;
    std::string matrix;
    std::thread::id threadID;

    void run();
    std::shared_ptr<const SampleBuffer> sample(const Job& job, const PictureEncoder::Output& output) const;
};

// Runs on the worker's thread without the lock. That works because the codec type and colour tags
// it reads can no longer change once the encoder exists.
std::shared_ptr<const SampleBuffer> Worker::sample(const Job& job, const PictureEncoder::Output& output) const {
    const bool hevc = codecType == VideoCodecType::hevc;
    MediaDictionary atoms;
    if (hevc) {
        atoms.set("hvcC", nal::hevcConfiguration(output.parameterSets, encoder->chromaFormat(), encoder->bitDepth(),
                                                 encoder->bitDepth()));
    } else {
        atoms.set("avcC", nal::avcConfiguration(output.parameterSets));
    }
    MediaDictionary extensions;
    extensions.set(std::string(FormatDescriptionKey::colorPrimaries), primaries);
    extensions.set(std::string(FormatDescriptionKey::transferFunction), transfer);
    extensions.set(std::string(FormatDescriptionKey::yCbCrMatrix), matrix);
    extensions.set(std::string(FormatDescriptionKey::fullRangeVideo), false);
    extensions.set(std::string(FormatDescriptionKey::bitsPerComponent), encoder->bitDepth());
    extensions.set(std::string(FormatDescriptionKey::sampleDescriptionExtensionAtoms), std::move(atoms));

    auto sample = std::make_shared<SampleBuffer>();
    sample->presentationTime = job.presentationTime;
    sample->duration = job.duration;
    sample->sampleCount = 1;
    // The last argument matches the 4-byte length in front of each unit in the data buffer.
    sample->videoFormat = std::make_shared<FormatDescription>(codecType, encoder->settings().width,
                                                              encoder->settings().height, std::move(extensions),
                                                              output.parameterSets, 4);
    sample->dataBuffer = output.units;
    MediaDictionary attachment;
    // The key states the opposite of a keyframe, hence the negation: a keyframe stores false.
    attachment.set(std::string(SampleAttachmentKey::notSync), !output.keyframe);
    sample->attachments = std::vector<MediaValue>{MediaValue(std::move(attachment))};
    return sample;
}

void Worker::run() {
    PictureEncoder::Output output;
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Checked before the queue is touched, so stopping wins over waiting jobs and none is
        // encoded after invalidation.
        if (stopping) {
            return;
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        // Applied here, between two frames, because the encoder is used without the lock further
        // down. Frames that were already queued when the rate was set get the new rate too.
        if (pendingBitRate) {
            encoder->setBitRate(*pendingBitRate);
            pendingBitRate.reset();
        }
        // Encoding and output run unlocked, so callers can queue more frames meanwhile and the
        // handler can call session methods, which take this same mutex.
        lock.unlock();

        std::string error;
        std::int32_t status = CodecStatus::ok;
        std::shared_ptr<const SampleBuffer> result;
        // encodeFrame has already refused images without planes, so front() has an element.
        const PixelPlane& plane = job.image->planes().front();
        if (!encoder->encode(plane.bytes.data(), plane.bytesPerRow, job.image->width(), job.image->height(),
                             job.forceKeyFrame, output, error)) {
            // A failed frame still goes to the handler, with this status and a null sample, and
            // the loop carries on with the next job.
            status = CodecStatus::frameEncodeFailed;
        } else {
            result = sample(job, output);
        }
        // Given up before the output is passed on, because the caller may change the image once
        // its output arrives.
        job.image.reset();
        // The worker's address is the key under which completeFrames later releases held outputs
        // and invalidate drops them. The closure copies the handler and owns the sample, so it can
        // run after this iteration has ended.
        SimulatedCodecs::passEncodedFrame(
            this, [handler = handler, reference = job.frameReference, status, result = std::move(result)]() mutable {
                handler(reference, status, 0, std::move(result));
                SimulatedCodecs::picturesLeft(1);
            });

        // busy is cleared only now, after the output was passed on, so completeFrames cannot
        // return between the encoding and that step.
        lock.lock();
        busy = false;
        idle.notify_all();
    }
}

// The reverse of primariesTag. None makes setProperties refuse the tag.
std::optional<AVColorPrimaries> avPrimaries(std::string_view tag) {
    if (tag == ImageBufferTag::primariesITU_R_709_2) return AVCOL_PRI_BT709;
    if (tag == ImageBufferTag::primariesP3_D65) return AVCOL_PRI_SMPTE432;
    return std::nullopt;
}

// The reverse of transferTag, with the same meaning for none.
std::optional<AVColorTransferCharacteristic> avTransfer(std::string_view tag) {
    if (tag == ImageBufferTag::transferITU_R_709_2) return AVCOL_TRC_BT709;
    if (tag == ImageBufferTag::transferSRGB) return AVCOL_TRC_IEC61966_2_1;
    return std::nullopt;
}

class LibavCompressionSession final : public CompressionSession {
public:
    // Only stores settings; no encoder or thread exists yet. The BT.709 tags and the bit rate are
    // defaults that hold unless setProperties replaces them.
    LibavCompressionSession(int width, int height, std::uint32_t codecType, bool lowLatency,
                            CompressionOutputHandler handler)
        : worker_(std::make_shared<Worker>()) {
        settings_.family = codecType == VideoCodecType::hevc ? nal::Family::hevc : nal::Family::h264;
        settings_.width = width;
        settings_.height = height;
        settings_.lowLatency = lowLatency;
        settings_.bitRate = 12'000'000;
        worker_->codecType = codecType;
        worker_->handler = std::move(handler);
        worker_->primaries = std::string(ImageBufferTag::primariesITU_R_709_2);
        worker_->transfer = std::string(ImageBufferTag::transferITU_R_709_2);
        worker_->matrix = std::string(ImageBufferTag::matrixITU_R_709_2);
    }

    ~LibavCompressionSession() override { invalidate(); }

    std::int32_t setProperties(const CompressionProperties& properties) override {
        SimulatedCodecs::countPropertyCall();
        std::lock_guard lock(worker_->mutex);
        if (invalidated_) {
            return CodecStatus::invalidSession;
        }
        if (properties.averageBitRate && *properties.averageBitRate < 1) {
            return CodecStatus::parameterError;
        }
        if (properties.expectedFrameRate && (*properties.expectedFrameRate < 1 || *properties.expectedFrameRate > 240)) {
            return CodecStatus::parameterError;
        }
        // Decides where a new bit rate goes: before preparation it is part of the settings the
        // encoder opens with, afterwards it must travel through the worker.
        const bool prepared = worker_->encoder != nullptr;
        if (prepared && (properties.profileLevel || properties.expectedFrameRate || properties.colorPrimaries ||
                         properties.transferFunction || properties.allowFrameReordering == true)) {
            return CodecStatus::propertyNotSupported;  // fixed once frames are prepared
        }
        // An absent optional equals neither true nor false, so only an explicit request is refused
        // here.
        if (properties.allowFrameReordering == true || properties.realTime == false) {
            return CodecStatus::propertyNotSupported;  // this layer only encodes in real time, in order
        }
        if (properties.profileLevel) {
            const auto& profile = *properties.profileLevel;
            // The profile has to belong to the session's codec: an HEVC profile on an H.264
            // session falls through to the refusal.
            const bool hevc = settings_.family == nal::Family::hevc;
            if (hevc && profile == ProfileLevel::hevcMainAuto) {
                settings_.main444Ten = false;
            } else if (hevc && profile == ProfileLevel::hevcMain44410Auto) {
                settings_.main444Ten = true;
            } else if (!hevc && profile == ProfileLevel::h264HighAuto) {
                settings_.main444Ten = false;
            } else {
                return CodecStatus::propertyNotSupported;
            }
        }
        // The colour is kept twice, as a libav code for the encoder and as a tag for the format
        // description. Both must change together, or samples would be labelled differently from
        // their stream.
        if (properties.colorPrimaries) {
            const auto value = avPrimaries(*properties.colorPrimaries);
            if (!value) return CodecStatus::propertyNotSupported;
            settings_.primaries = *value;
            worker_->primaries = *properties.colorPrimaries;
        }
        if (properties.transferFunction) {
            const auto value = avTransfer(*properties.transferFunction);
            if (!value) return CodecStatus::propertyNotSupported;
            settings_.transfer = *value;
            worker_->transfer = *properties.transferFunction;
        }
        // Nothing is stored, since BT.709 is already the tag in use and no other matrix is
        // accepted.
        if (properties.yCbCrMatrix && *properties.yCbCrMatrix != ImageBufferTag::matrixITU_R_709_2) {
            return CodecStatus::propertyNotSupported;
        }
        if (properties.expectedFrameRate) {
            settings_.fps = *properties.expectedFrameRate;
        }
        if (properties.averageBitRate) {
            SimulatedCodecs::recordBitRate(*properties.averageBitRate, !prepared);
            settings_.bitRate = *properties.averageBitRate;
            if (prepared) {
                worker_->pendingBitRate = *properties.averageBitRate;
            }
        }
        return CodecStatus::ok;
    }

    std::int32_t prepareToEncodeFrames() override {
        std::lock_guard lock(worker_->mutex);
        return prepareLocked();
    }

    // Checks the image, prepares the session if that has not happened yet, and queues the frame
    // without waiting for it to be encoded. A returned error means that nothing was queued and no
    // output will follow.
    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> image, MediaTime presentationTime, MediaTime duration,
                             const FrameProperties& properties, std::optional<std::uint64_t> frameReference) override {
        if (!image) {
            return CodecStatus::parameterError;
        }
        std::lock_guard lock(worker_->mutex);
        if (invalidated_) {
            return CodecStatus::invalidSession;
        }
        if (image->pixelFormat() != PixelFormat::bgra32 || image->width() < 1 || image->height() < 1 ||
            image->planes().empty()) {
            return CodecStatus::parameterError;
        }
        // The worker reads width x 4 bytes of each of height rows from the first plane.
        const PixelPlane& plane = image->planes().front();
        const auto width = static_cast<std::size_t>(image->width());
        const auto height = static_cast<std::size_t>(image->height());
        // Dividing the size avoids a product that could overflow. At 1920x1080 a row needs 7680
        // bytes; 8294400 bytes / 1080 rows gives exactly 7680 and passes, while one byte fewer
        // gives 7679 and is refused.
        if (plane.bytesPerRow < width * 4 || plane.bytes.size() / height < plane.bytesPerRow) {
            return CodecStatus::parameterError;
        }
        if (const auto status = prepareLocked(); status != CodecStatus::ok) {
            return status;
        }
        worker_->jobs.push_back(Job{std::move(image), presentationTime, duration, properties.forceKeyFrame,
                                    frameReference});
        // Counted while the mutex is held, so the worker cannot take the job and count it as left
        // before it has entered.
        SimulatedCodecs::picturesEntered();
        worker_->wake.notify_one();
        return CodecStatus::ok;
    }

    std::int32_t completeFrames(MediaTime) override {
        std::unique_lock lock(worker_->mutex);
        if (invalidated_) {
            return CodecStatus::invalidSession;
        }
        // Waiting here would never end, because busy stays true until the handler returns. Before
        // preparation threadID is the default id, which no running thread has.
        if (std::this_thread::get_id() == worker_->threadID) {
            return CodecStatus::ok;  // called from an output: the frames before it are out already
        }
        // The stopping test lets a waiter go when another thread invalidates the session.
        worker_->idle.wait(lock, [&] { return worker_->stopping || (worker_->jobs.empty() && !worker_->busy); });
        lock.unlock();
        // What the hardware encoder still held comes out too.
        SimulatedCodecs::releaseEncodedFrames(worker_.get());
        return CodecStatus::ok;
    }

    void invalidate() override {
        // Declared outside the locked block so that the join happens after unlocking; the worker
        // needs the mutex to see that it should stop.
        std::thread thread;
        {
            std::lock_guard lock(worker_->mutex);
            // Makes a repeated call harmless, such as the destructor's after an explicit
            // invalidate.
            if (invalidated_) {
                return;
            }
            invalidated_ = true;
            worker_->stopping = true;
            // Discarded jobs never reach the closure that counts a picture as left, so they are
            // counted here, before clear() loses their number.
            SimulatedCodecs::picturesLeft(worker_->jobs.size());
            worker_->jobs.clear();
            worker_->wake.notify_all();
            worker_->idle.notify_all();
            thread = std::move(thread_);
        }
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();  // invalidated from its own output; it ends when the handler returns
            } else {
                thread.join();
            }
        }
        // No output arrives once the session is invalidated, a held one neither.
        SimulatedCodecs::dropEncodedFrames(worker_.get());
    }

private:
    // The caller must hold the worker's mutex. Repeated calls succeed without effect, and a failed
    // open leaves no encoder behind, so a later call tries again.
    std::int32_t prepareLocked() {
        if (invalidated_) {
            return CodecStatus::invalidSession;
        }
        if (worker_->encoder) {
            return CodecStatus::ok;
        }
        std::string error;
        auto encoder = PictureEncoder::open(settings_, error);
        if (!encoder) {
            return CodecStatus::encoderNotFound;
        }
        worker_->encoder = std::move(encoder);
        // The thread captures the shared worker rather than the session, which may be destroyed
        // while the thread is still finishing.
        thread_ = std::thread([worker = worker_] { worker->run(); });
        // The new thread blocks on the mutex held here, so the id is in place before the first
        // handler can run.
        worker_->threadID = thread_.get_id();
        return CodecStatus::ok;
    }

    std::shared_ptr<Worker> worker_;
    PictureEncoder::Settings settings_;
    std::thread thread_;
    // Guarded by the worker's mutex and never reset, so an invalidated session cannot be revived.
    bool invalidated_ = false;
};

}  // namespace

// Checks the arguments first, then whether a suitable encoder is available, and leaves `session`
// untouched when either check fails.
std::int32_t CompressionSession::create(std::int32_t width, std::int32_t height, std::uint32_t codecType,
                                        const std::optional<EncoderRequirements>& encoderRequirements,
                                        CompressionOutputHandler handler, std::shared_ptr<CompressionSession>& session) {
    if (width < 2 || height < 2 || width > 8192 || height > 8192 || !handler ||
        (codecType != VideoCodecType::h264 && codecType != VideoCodecType::hevc)) {
        return CodecStatus::parameterError;
    }
    const bool hardware = encoderRequirements && encoderRequirements->requireHardwareAcceleratedEncoder;
    const bool lowLatency = encoderRequirements && encoderRequirements->enableLowLatencyRateControl;
    // A refusal matters only to a caller that asked for that feature; without requirements both
    // tests are skipped.
    if ((hardware && (SimulatedCodecs::hardwareRefused() || SimulatedCodecs::hardwareEncoderMissing(codecType))) ||
        (lowLatency && SimulatedCodecs::lowLatencyRefused())) {
        return CodecStatus::encoderNotFound;
    }
    SimulatedCodecs::countSessionCreated();
    if (StandInEncoder::installed())
        return StandInEncoder::create(width, height, codecType, encoderRequirements, std::move(handler), session);
    // The encoder is not opened yet, so a failure to open it shows up in prepareToEncodeFrames or
    // the first encodeFrame, not here.
    session = std::make_shared<LibavCompressionSession>(width, height, codecType, lowLatency, std::move(handler));
    return CodecStatus::ok;
}

}  // namespace kavri

#if defined(__SANITIZE_ADDRESS__)
// libx265 3.5 never frees some of its frame-filter buffers when an encoder closes; those leaks
// are the library's, not ours, and would hide our own in every sanitised run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

#if defined(__SANITIZE_THREAD__)
// libx265's wavefront rows wait on each other by polling, which the thread sanitizer cannot see;
// the reports inside the library are its own, not ours.
extern "C" const char* __tsan_default_suppressions() { return "race:libx265.so\n"; }
#endif
