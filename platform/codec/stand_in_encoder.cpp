/*
 * Simulates a video encoder that emits tiny numbered samples after a configurable delay instead of
 * compressing pixels. create wraps a Core in a session; the first prepare or encode settles
 * whether the configuration is refused, and each accepted picture then queues as a Job until emit
 * builds its sample and calls the output handler. With a clock, timers drive the queue; without
 * one, each Core runs its own thread. Settings and statistics are shared by all sessions through
 * installation(). Locks nest in one order: outputLock_, then mutex_, then the installation's
 * mutex.
 */
#include "platform/codec/stand_in_encoder.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/codec/codec_status.hpp"
#include "platform/media/four_cc.hpp"
#include "platform/media/image_buffer_keys.hpp"

namespace kavri {

namespace {

// The settings and statistics shared by all sessions; mutex guards every other field. Without
// settings, sessions still work, with no delay and no refusals.
struct Installation {
    std::mutex mutex;
    std::optional<StandInEncoder::Settings> settings;
    std::vector<StandInEncoder::Configuration> prepared;
    int inside = 0;
    int mostInside = 0;
    std::uint64_t encoded = 0;
};

// A function-local static is constructed on first use, and C++ makes that safe when several
// threads arrive at once.
Installation& installation() {
    static Installation shared;
    return shared;
}

// Called with +1 when a picture is queued, -1 when it comes out and a negative batch on
// invalidation. The peak can only rise here: entering twice, leaving once and entering again gives
// inside 2 and mostInside 2.
void countInside(int change) {
    auto& shared = installation();
    std::lock_guard lock(shared.mutex);
    shared.inside += change;
    shared.mostInside = std::max(shared.mostInside, shared.inside);
}

// What is kept of a picture while it waits; the image itself is not. encodeSeconds is fixed when
// the picture is queued, so setEncodeSeconds affects later pictures only.
struct Job {
    MediaTime presentationTime;
    MediaTime duration;
    bool forceKeyFrame = false;
    std::optional<std::uint64_t> frameReference;
    double encodeSeconds = 0;
};

std::vector<std::vector<std::uint8_t>> parameterSets(std::uint32_t codecType) {
    if (codecType == VideoCodecType::hevc) return {{0x40, 0x01, 0x0C}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xC0}};
    return {{0x67, 0x64, 0x00, 0x28}, {0x68, 0xEE, 0x3C, 0x80}};
}

// The state a session shares with its timers and its thread, which may outlive it.
class Core final : public std::enable_shared_from_this<Core> {
public:
    // A null clock selects thread mode. The object must be owned by a shared_ptr, since the timers
    // and the thread obtain their references from it.
    Core(StandInEncoder::Configuration configuration, CompressionOutputHandler handler,
         std::shared_ptr<Queue> clock)
        : configuration_(std::move(configuration)), handler_(std::move(handler)), clock_(std::move(clock)) {}

    // The unsupported requests are tested before any field is written, so a refused call changes
    // nothing. A change made after preparation does not reach the copy of the configuration
    // already listed in prepared().
    std::int32_t setProperties(const CompressionProperties& properties) {
        std::lock_guard lock(mutex_);
        if (invalidated_) return CodecStatus::invalidSession;
        if (properties.allowFrameReordering == true || properties.realTime == false)
            return CodecStatus::propertyNotSupported;
        if (properties.profileLevel) configuration_.profileLevel = *properties.profileLevel;
        if (properties.expectedFrameRate) configuration_.expectedFrameRate = properties.expectedFrameRate;
        if (properties.averageBitRate) configuration_.averageBitRate = properties.averageBitRate;
        if (properties.colorPrimaries) primaries_ = *properties.colorPrimaries;
        if (properties.transferFunction) transfer_ = *properties.transferFunction;
        if (properties.yCbCrMatrix) matrix_ = *properties.yCbCrMatrix;
        return CodecStatus::ok;
    }

    std::int32_t prepare() {
        std::lock_guard lock(mutex_);
        return prepareLocked();
    }

    std::int32_t encodeFrame(const std::shared_ptr<const PixelBuffer>& image, MediaTime presentationTime,
                             MediaTime duration, const FrameProperties& properties,
                             std::optional<std::uint64_t> frameReference) {
        if (!image) return CodecStatus::parameterError;
        std::lock_guard lock(mutex_);
        if (invalidated_) return CodecStatus::invalidSession;
        // Prepares on the first picture if the caller did not. After a refusal each later picture
        // gets the same status and nothing is queued.
        if (const auto status = prepareLocked(); status != CodecStatus::ok) return status;
        jobs_.push_back(Job{presentationTime, duration, properties.forceKeyFrame, frameReference, encodeSeconds()});
        countInside(1);
        if (clock_) {
            // One timer serves the whole queue, so a picture that arrives while it is pending only
            // joins the queue, and finishFront schedules it later.
            if (!timer_) startNextLocked();
        } else {
            wake_.notify_one();
        }
        return CodecStatus::ok;
    }

    std::int32_t completeFrames() {
        if (clock_) {
            // Nothing here may wait for a manual clock: what is inside comes out now.
            while (finishFront()) {
            }
            std::lock_guard lock(mutex_);
            return invalidated_ ? CodecStatus::invalidSession : CodecStatus::ok;
        }
        std::unique_lock lock(mutex_);
        if (invalidated_) return CodecStatus::invalidSession;
        // Called from the output handler on the encoding thread, waiting would never end: only
        // this thread can empty the queue.
        if (std::this_thread::get_id() == thread_.get_id()) return CodecStatus::ok;
        // An empty queue is not enough, as the picture being encoded has already left it; busy_
        // covers that one. Invalidation also ends the wait.
        idle_.wait(lock, [&] { return invalidated_ || (jobs_.empty() && !busy_); });
        return CodecStatus::ok;
    }

    void invalidate() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            if (invalidated_) return;
            invalidated_ = true;
            // Takes off the queued pictures and the one still encoding, none of which will reach
            // emit: three queued and one busy change the count by -4.
            countInside(-static_cast<int>(jobs_.size()) - (busy_ ? 1 : 0));
            jobs_.clear();
            busy_ = false;
            if (timer_) timer_->cancel();
            timer_.reset();
            // The thread is moved out under the lock and joined after it is released, because run
            // needs mutex_ to notice the invalidation and return. The join can last as long as the
            // current picture's remaining sleep.
            thread = std::move(thread_);
            wake_.notify_all();
            idle_.notify_all();
        }
        if (thread.joinable()) {
            // A thread cannot join itself, so this case has to be told apart.
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();  // invalidated from its own output; it ends when the handler returns
            } else {
                thread.join();
            }
        }
        // An output under way on another thread ends before this returns.
        std::lock_guard output(outputLock_);
    }

private:
    static double encodeSeconds() {
        auto& shared = installation();
        std::lock_guard lock(shared.mutex);
        return shared.settings ? shared.settings->encodeSeconds : 0.0;
    }

    // Called with mutex_ held. The answer is settled once and remembered, refusals included, so
    // the configuration is listed and the predicate asked a single time per session.
    std::int32_t prepareLocked() {
        if (prepared_) return refused_ ? CodecStatus::encoderNotFound : CodecStatus::ok;
        prepared_ = true;
        auto& shared = installation();
        // Copied so that it can be called without the installation's mutex, which lets it use
        // StandInEncoder's own functions. This session's mutex_ is still held, so it must not call
        // back into the session.
        std::function<bool(const StandInEncoder::Configuration&)> refuses;
        {
            std::lock_guard lock(shared.mutex);
            shared.prepared.push_back(configuration_);
            if (shared.settings) refuses = shared.settings->refuses;
        }
        refused_ = refuses && refuses(configuration_);
        if (refused_) return CodecStatus::encoderNotFound;
        // The thread holds a strong reference, so the Core stays alive until run returns;
        // invalidate is what makes it return.
        if (!clock_) thread_ = std::thread([core = shared_from_this()] { core->run(); });
        return CodecStatus::ok;
    }

    // Clock mode: the front picture comes out once its encode time has passed.
    void startNextLocked() {
        if (jobs_.empty() || invalidated_) return;
        // A weak reference, so a pending timer does not keep an abandoned session alive. Encode
        // times add up: two pictures queued together at 0.01 seconds each come out at 0.01 and
        // 0.02.
        std::weak_ptr<Core> weak = weak_from_this();
        timer_ = clock_->after(jobs_.front().encodeSeconds, [weak] {
            if (auto self = weak.lock()) self->finishFront();
        });
    }

    // Clock mode: puts out the front picture; false when none was left.
    bool finishFront() {
        // Taken before the picture leaves the queue, so a timer and completeFrames on different
        // threads cannot hand out two pictures in the wrong order.
        std::lock_guard output(outputLock_);
        Job job;
        {
            std::lock_guard lock(mutex_);
            // completeFrames can get here before the timer is due. Left running, that timer would
            // put out the following picture too early.
            if (timer_) timer_->cancel();
            timer_.reset();
            if (invalidated_ || jobs_.empty()) return false;
            job = jobs_.front();
            jobs_.pop_front();
        }
        emit(job);
        std::lock_guard lock(mutex_);
        // The handler may have queued a picture during emit and so started a timer already; a
        // second one would replace it.
        if (!timer_) startNextLocked();
        return true;
    }

    // Thread mode: one picture at a time on the real clock.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return invalidated_ || !jobs_.empty(); });
            if (invalidated_) return;
            Job job = jobs_.front();
            jobs_.pop_front();
            // Marks a picture that has left the queue but is not out yet, for completeFrames to
            // wait on and invalidate to count.
            busy_ = true;
            // The lock is released for the sleep so that pictures can still be queued and the
            // session invalidated meanwhile.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::duration<double>(job.encodeSeconds));
            {
                std::lock_guard output(outputLock_);
                {
                    std::lock_guard check(mutex_);
                    // invalidate has already taken this picture off the count, so it is dropped
                    // without reaching emit.
                    if (invalidated_) return;
                    // From here on the picture is emit's to count out; with busy_ cleared, a later
                    // invalidate does not subtract it a second time.
                    busy_ = false;
                }
                emit(job);
            }
            lock.lock();
            idle_.notify_all();
        }
    }

    // Called with outputLock_ held; the picture has left the queue already.
    void emit(const Job& job) {
        std::shared_ptr<SampleBuffer> sample;
        {
            // Covers only the building of the sample. It must be released before the handler runs,
            // since the handler may queue another picture and mutex_ is not recursive.
            std::lock_guard lock(mutex_);
            // The first picture is a key frame whether or not one was asked for.
            const bool keyframe = job.forceKeyFrame || pictures_ == 0;
            const auto number = static_cast<std::uint32_t>(pictures_++);
            const std::uint8_t header = configuration_.codecType == VideoCodecType::hevc
                                            ? static_cast<std::uint8_t>(keyframe ? 0x26 : 0x02)
                                            : static_cast<std::uint8_t>(keyframe ? 0x65 : 0x41);
            // The unit ends with the picture's number in big-endian order, counted from 0 in
            // output order, so a test can tell the samples apart: number 258 ends in the bytes 0,
            // 0, 1, 2.
            std::vector<std::uint8_t> unit{header, 0x01, static_cast<std::uint8_t>(number >> 24),
                                           static_cast<std::uint8_t>(number >> 16),
                                           static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
            // A 4-byte big-endian length goes in front: the unit has 6 bytes, so the prefix is 0,
            // 0, 0, 6 and the sample 10 bytes. The 4 passed to the format description below
            // matches this prefix.
            std::vector<std::uint8_t> data{0, 0, 0, static_cast<std::uint8_t>(unit.size())};
            data.insert(data.end(), unit.begin(), unit.end());

            MediaDictionary extensions;
            extensions.set(std::string(FormatDescriptionKey::colorPrimaries), primaries_);
            extensions.set(std::string(FormatDescriptionKey::transferFunction), transfer_);
            extensions.set(std::string(FormatDescriptionKey::yCbCrMatrix), matrix_);
            sample = std::make_shared<SampleBuffer>();
            sample->presentationTime = job.presentationTime;
            sample->duration = job.duration;
            sample->sampleCount = 1;
            sample->videoFormat = std::make_shared<FormatDescription>(
                configuration_.codecType, configuration_.width, configuration_.height, MediaValue(std::move(extensions)),
                parameterSets(configuration_.codecType), 4);
            sample->dataBuffer = std::move(data);
            MediaDictionary attachment;
            attachment.set(std::string(SampleAttachmentKey::notSync), !keyframe);
            sample->attachments = std::vector<MediaValue>{MediaValue(std::move(attachment))};
        }
        // Counted out before the handler is called, so a handler that reads inside() or encoded()
        // sees this picture as finished.
        countInside(-1);
        {
            auto& shared = installation();
            std::lock_guard lock(shared.mutex);
            ++shared.encoded;
        }
        handler_(job.frameReference, CodecStatus::ok, 0, std::move(sample));
    }

    std::mutex mutex_;
    // Held while an output is handed out, so invalidate can wait for it; the handler may
    // re-enter the session on the same thread.
    std::recursive_mutex outputLock_;
    StandInEncoder::Configuration configuration_;
    const CompressionOutputHandler handler_;
    const std::shared_ptr<Queue> clock_;
    std::string primaries_ = std::string(ImageBufferTag::primariesITU_R_709_2);
    std::string transfer_ = std::string(ImageBufferTag::transferITU_R_709_2);
    std::string matrix_ = std::string(ImageBufferTag::matrixITU_R_709_2);
    std::deque<Job> jobs_;
    // Set in thread mode only; with a clock, a picture stays in jobs_ until it is put out.
    bool busy_ = false;
    bool prepared_ = false;
    bool refused_ = false;
    bool invalidated_ = false;
    std::uint64_t pictures_ = 0;
    // Empty whenever no output is scheduled, which is what encodeFrame and finishFront test before
    // starting one.
    TimerHandle timer_;
    std::thread thread_;
    // Signals the encoding thread that there is a picture to encode or that the session has ended.
    std::condition_variable wake_;
    // Signals completeFrames that a picture is out or that the session has ended.
    std::condition_variable idle_;
};

// The caller's handle on a Core. It is separate because in thread mode the thread keeps the Core
// alive: destroying this handle invalidates the Core, which ends the thread and releases that
// reference.
class StandInSession final : public CompressionSession {
public:
    explicit StandInSession(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~StandInSession() override { core_->invalidate(); }

    std::int32_t setProperties(const CompressionProperties& properties) override {
        return core_->setProperties(properties);
    }
    std::int32_t prepareToEncodeFrames() override { return core_->prepare(); }
    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> image, MediaTime presentationTime, MediaTime duration,
                             const FrameProperties& properties, std::optional<std::uint64_t> frameReference) override {
        return core_->encodeFrame(image, presentationTime, duration, properties, frameReference);
    }
    // The time is ignored: every queued picture is completed, not just those up to it.
    std::int32_t completeFrames(MediaTime) override { return core_->completeFrames(); }
    void invalidate() override { core_->invalidate(); }

private:
    std::shared_ptr<Core> core_;
};

}  // namespace

// Starts the statistics afresh. Sessions that already exist keep the clock they were created with,
// but take the encode time, and the refusal test if not yet prepared, from the new settings.
void StandInEncoder::install(Settings settings) {
    auto& shared = installation();
    std::lock_guard lock(shared.mutex);
    shared.settings = std::move(settings);
    shared.prepared.clear();
    shared.inside = 0;
    shared.mostInside = 0;
    shared.encoded = 0;
}

// Only the settings go; the statistics stay readable until the next install.
void StandInEncoder::remove() {
    auto& shared = installation();
    std::lock_guard lock(shared.mutex);
    shared.settings.reset();
}

bool StandInEncoder::installed() {
    auto& shared = installation();
    std::lock_guard lock(shared.mutex);
    return shared.settings.has_value();
}

void StandInEncoder::setEncodeSeconds(double seconds) {
    auto& shared = installation();
    std::lock_guard lock(shared.mutex);
    // Without an installation there is nothing to change, and the call has no effect.
    if (shared.settings) shared.settings->encodeSeconds = seconds;
}

std::vector<StandInEncoder::Configuration> StandInEncoder::prepared() {
    auto& shared = installation();
    std::lock_guard lock(shared.mutex);
    return shared.prepared;
}

int StandInEncoder::inside() {
    auto& shared = installation();
    std::lock_guard lock(shared.mutex);
    return shared.inside;
}

int StandInEncoder::mostInside() {
    auto& shared = installation();
    std::lock_guard lock(shared.mutex);
    return shared.mostInside;
}

std::uint64_t StandInEncoder::encoded() {
    auto& shared = installation();
    std::lock_guard lock(shared.mutex);
    return shared.encoded;
}

std::int32_t StandInEncoder::create(std::int32_t width, std::int32_t height, std::uint32_t codecType,
                                    const std::optional<EncoderRequirements>& encoderRequirements,
                                    CompressionOutputHandler handler, std::shared_ptr<CompressionSession>& session) {
    std::shared_ptr<Queue> clock;
    {
        auto& shared = installation();
        std::lock_guard lock(shared.mutex);
        // Thrown before session is assigned, so the caller's pointer keeps its old value.
        if (shared.settings && shared.settings->broken) throw std::runtime_error("stand-in encoder broken");
        if (shared.settings) clock = shared.settings->clock;
    }
    Configuration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.codecType = codecType;
    configuration.requiresHardware = encoderRequirements && encoderRequirements->requireHardwareAcceleratedEncoder;
    configuration.lowLatency = encoderRequirements && encoderRequirements->enableLowLatencyRateControl;
    session = std::make_shared<StandInSession>(
        std::make_shared<Core>(std::move(configuration), std::move(handler), std::move(clock)));
    // Creation does not report a refusal; that comes as encoderNotFound from the first prepare or
    // encode.
    return CodecStatus::ok;
}

}  // namespace kavri
