/*
 * Produces timed screen and audio samples and hands them to the registered outputs. scheduleLocked
 * turns the outputs and the configuration into timers on the outputs' queues, and their ticks call
 * deliverScreen or deliverAudio. Both copy what they need under mutex_ and call the receivers
 * after releasing it, so a receiver may call back into the stream. Every new schedule gets a new
 * generation number, and a tick carrying an older one does nothing. A stream runs once: after
 * stopCapture or fail it cannot start again.
 */
#include "platform/capture/simulated_capture_stream.hpp"

#include "platform/capture/simulated_screen.hpp"
#include "platform/media/four_cc.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavri {

namespace {

// Frames per audio tick: at 48000 Hz a tick comes about every 21.3 ms.
constexpr std::uint32_t audioChunk = 1024;

// The longer of the configured minimum and the refresh interval: a minimum of 1/60 s stays 1/60,
// while 1/240 becomes 1/120. A non-numeric minimum counts as 0, which leaves the refresh rate in
// charge.
double frameInterval(const StreamConfiguration& configuration) {
    const double minimum = configuration.minimumFrameInterval.isNumeric() ? configuration.minimumFrameInterval.seconds() : 0;
    return std::max(minimum, 1.0 / SimulatedScreen::refreshRate);
}

// At least 1, because the audio timer's period and the sample times divide by it.
int sampleRateOf(const StreamConfiguration& configuration) {
    return std::max(1, configuration.sampleRate.value_or(48000));
}

}  // namespace

SimulatedCaptureStream::SimulatedCaptureStream(ContentFilter filter, StreamConfiguration configuration,
                             std::weak_ptr<CaptureStreamDelegate> delegate)
    : filter_(std::move(filter)), configuration_(std::move(configuration)), delegate_(std::move(delegate)) {}

// The timers hold only weak references, so the stream can be destroyed while a schedule is active.
// By now the screen's weak entry has expired, and streamStopped removes it for that reason rather
// than by matching the pointer.
SimulatedCaptureStream::~SimulatedCaptureStream() {
    for (const auto& timer : timers_) timer->cancel();
    SimulatedScreen::shared().streamStopped(this);
}

// The output is held weakly but the queue as a plain pointer, so the queue must outlive its use
// here. Adding an output to a running stream rebuilds the whole schedule, since its queue may need
// a timer of its own.
void SimulatedCaptureStream::addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, StreamOutputType type, Queue& queue) {
    if (SimulatedScreen::shared().addOutputFails()) {
        throw CaptureError("the stream output could not be added");
    }
    std::lock_guard lock(mutex_);
    outputs_.push_back(Output{std::move(output), type, &queue});
    if (running_) scheduleLocked();
}

void SimulatedCaptureStream::startCapture() {
    // The hook runs before mutex_ is taken, so it can call this stream's methods without deadlock.
    if (const auto hook = SimulatedScreen::shared().startHook()) {
        hook();
    }
    {
        std::lock_guard lock(mutex_);
        if (running_ || ended_) {
            throw CaptureError("the stream cannot start again");
        }
        // Sides from 1 to 8192 pass. A rejected size leaves both flags unset, so the caller can
        // correct the configuration and start again.
        if (configuration_.width < 1 || configuration_.height < 1 || configuration_.width > 8192 ||
            configuration_.height > 8192) {
            throw CaptureError("invalid stream size");
        }
        running_ = true;
        scheduleLocked();
    }
    // Called with mutex_ released: runningStreams takes the screen's mutex first and the stream's
    // second, and the opposite order here could deadlock. shared_from_this needs a stream owned by
    // a shared_ptr, as makeStream creates it.
    SimulatedScreen::shared().streamStarted(shared_from_this());
}

// Throws unless the stream is running, so a second stop throws too. The delegate is not told. A
// tick that copied its outputs before the lock was taken here may still deliver its sample after
// this returns.
void SimulatedCaptureStream::stopCapture() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            throw CaptureError("the stream is not running");
        }
        running_ = false;
        ended_ = true;
        ++generation_;
        for (const auto& timer : timers_) timer->cancel();
        timers_.clear();
    }
    SimulatedScreen::shared().streamStopped(this);
}

void SimulatedCaptureStream::fail(const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        // A stopped or already failed stream is left alone, so the delegate hears of a failure at
        // most once.
        if (!running_) return;
        running_ = false;
        ended_ = true;
        ++generation_;
        for (const auto& timer : timers_) timer->cancel();
        timers_.clear();
    }
    // The delegate is called without mutex_ held, so it may query the stream; isRunning is already
    // false by then.
    if (const auto delegate = delegate_.lock()) {
        delegate->streamDidStop(*this, CaptureError(message));
    }
}

void SimulatedCaptureStream::updateConfiguration(const StreamConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    // Checked before anything changes, so a refused update leaves the old configuration and its
    // timers in force.
    if (configuration.width < 1 || configuration.height < 1 || configuration.width > 8192 ||
        configuration.height > 8192) {
        throw CaptureError("invalid stream size");
    }
    configuration_ = configuration;
    // The frame interval or the audio settings may have changed, and the existing timers keep
    // their old periods.
    if (running_) scheduleLocked();
}

void SimulatedCaptureStream::updateContentFilter(const ContentFilter& filter) {
    std::lock_guard lock(mutex_);
    // No new schedule is needed: the next deliverScreen reads the display from filter_.
    filter_ = filter;
}

StreamConfiguration SimulatedCaptureStream::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

ContentFilter SimulatedCaptureStream::filter() const {
    std::lock_guard lock(mutex_);
    return filter_;
}

bool SimulatedCaptureStream::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t SimulatedCaptureStream::outputCount() const {
    std::lock_guard lock(mutex_);
    return outputs_.size();
}

// The caller must hold mutex_. Replaces all timers with ones that match the current outputs and
// configuration.
void SimulatedCaptureStream::scheduleLocked() {
    for (const auto& timer : timers_) timer->cancel();
    timers_.clear();
    // Cancelling may come too late for a tick already waiting on mutex_; the new number makes that
    // tick return without delivering.
    const std::uint64_t generation = ++generation_;
    // The timers capture this weak reference, since a strong one would let the stream's own timers
    // keep it alive.
    const std::weak_ptr<SimulatedCaptureStream> weak = weak_from_this();
    std::vector<Queue*> screenQueues;
    std::vector<Queue*> audioQueues;
    for (const auto& output : outputs_) {
        auto& queues = output.type == StreamOutputType::screen ? screenQueues : audioQueues;
        // Each queue is collected once per type, so two screen outputs on the same queue cause one
        // tick per interval, not two.
        if (std::find(queues.begin(), queues.end(), output.queue) == queues.end()) queues.push_back(output.queue);
    }
    // The display refreshes on its own beat whenever a stream starts: frames land on the
    // queue clock's grid of frame intervals, not one interval after the start.
    const double interval = frameInterval(configuration_);
    for (Queue* queue : screenQueues) {
        // Waits for the next multiple of the interval. At 1/60 s and a clock of 0.040 s the
        // remainder is 0.0067, so the wait is 0.010 and the frame lands at 0.050, the third
        // multiple. A clock exactly on a multiple waits a full interval.
        const double wait = interval - std::fmod(std::max(0.0, queue->now()), interval);
        timers_.push_back(queue->after(wait, [weak, generation, queue, interval] {
            const auto self = weak.lock();
            if (!self) return;
            // Runs before the lock below because deliverScreen locks mutex_ itself.
            self->deliverScreen(generation);
            std::lock_guard lock(self->mutex_);
            // A receiver may have stopped or reconfigured the stream during that delivery; without
            // this check a repeating timer of the old schedule would join the new list.
            if (!self->running_ || generation != self->generation_) return;
            self->timers_.push_back(queue->every(interval, [weak, generation] {
                if (const auto self = weak.lock()) self->deliverScreen(generation);
            }));
        }));
    }
    if (configuration_.capturesAudio) {
        for (Queue* queue : audioQueues) {
            // Set once and kept across new schedules, so audio frames are always counted from the
            // same moment.
            if (!audioStart_) audioStart_ = queue->now();
            timers_.push_back(queue->every(double(audioChunk) / sampleRateOf(configuration_), [weak, generation] {
                if (const auto self = weak.lock()) self->deliverAudio(generation);
            }));
        }
    }
}

void SimulatedCaptureStream::deliverScreen(std::uint64_t generation) {
    StreamConfiguration configuration;
    CaptureDisplay display;
    std::vector<Output> outputs;
    std::uint64_t frameNumber = 0;
    double now = 0;
    std::shared_ptr<PixelBufferPool> pictures;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || generation != generation_) return;
        configuration = configuration_;
        display = filter_.display;
        for (const auto& output : outputs_) {
            if (output.type == StreamOutputType::screen) outputs.push_back(output);
        }
        if (outputs.empty()) return;
        now = outputs.front().queue->now();
        // Advances for idle samples too, so the scene's numbering moves on while the screen is
        // still.
        frameNumber = frameNumber_++;
        if (!pictures_ || pictures_->width() != configuration.width || pictures_->height() != configuration.height)
            pictures_ = std::make_shared<PixelBufferPool>(configuration.width, configuration.height, keptPictures);
        // The local reference keeps this pool alive even if another tick replaces pictures_ after
        // a size change.
        pictures = pictures_;
    }
    auto& screen = SimulatedScreen::shared();
    auto sample = std::make_shared<SampleBuffer>();
    // Queue seconds become whole nanoseconds: 1.5 s is 1500000000 over 1000000000.
    sample->presentationTime = MediaTime::make(static_cast<std::int64_t>(std::llround(now * 1e9)), 1'000'000'000);
    sample->sampleCount = 1;
    MediaDictionary info;
    if (screen.still()) {
        info.set(std::string(FrameInfoKey::status), static_cast<std::int64_t>(FrameStatus::idle));
    } else {
        auto image = pictures->take();
        if (!configuration.colorSpaceName.empty()) {
            image->setColorSpace(ColorSpace{configuration.colorSpaceName});
        }
        // Skipping render also leaves out the pointer and the frame painter.
        if (!screen.plainPictures())
            screen.render(*image, display, frameNumber, configuration.showsCursor, configuration.preservesAspectRatio);
        sample->imageBuffer = std::move(image);
        info.set(std::string(FrameInfoKey::status), static_cast<std::int64_t>(FrameStatus::complete));
        info.set(std::string(FrameInfoKey::displayTime), static_cast<std::int64_t>(screen.hostTicks()));
        // The whole picture counts as changed; nothing downstream weighs the fraction.
        info.set(std::string(FrameInfoKey::dirtyRects),
                 MediaValue::Array{rectDictionary(Rect{{0, 0}, {double(configuration.width), double(configuration.height)}})});
    }
    sample->attachments = std::vector<MediaValue>{MediaValue(std::move(info))};
    for (const auto& output : outputs) {
        // All screen outputs receive the same sample object; an output that no longer exists is
        // passed over.
        if (const auto receiver = output.output.lock()) receiver->stream(*this, sample, StreamOutputType::screen);
    }
}

void SimulatedCaptureStream::deliverAudio(std::uint64_t generation) {
    std::vector<Output> outputs;
    std::uint64_t first = 0;
    std::uint32_t frames = 0;
    int rate = 48000;
    int channels = 2;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || generation != generation_ || !configuration_.capturesAudio) return;
        for (const auto& output : outputs_) {
            if (output.type == StreamOutputType::audio) outputs.push_back(output);
        }
        if (outputs.empty()) return;
        rate = sampleRateOf(configuration_);
        channels = std::clamp(configuration_.channelCount.value_or(2), 1, 8);
        // As many frames as the clock says are due, so the tone never drifts from real time.
        const auto due = static_cast<std::uint64_t>(std::llround((outputs.front().queue->now() - *audioStart_) * rate));
        // At 48000 Hz, 1024 frames are due after about 21.3 ms. If another tick has already sent
        // them, nothing is left to do.
        if (due <= audioFrames_) return;
        // Caps one sample at 8192 frames. After a one-second stall at 48000 Hz, the rest of the
        // 48000 stays due and goes out on later ticks.
        frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(due - audioFrames_, 8 * audioChunk));
        first = audioFrames_;
        audioFrames_ += frames;
    }
    const double frequency = SimulatedScreen::shared().toneFrequency();
    auto sample = std::make_shared<SampleBuffer>();
    sample->audioFormat = AudioStreamDescription::standardPCM(rate, static_cast<std::uint32_t>(channels));
    sample->sampleCount = frames;
    // Time is counted in frames, so each sample starts exactly where the previous one ended: frame
    // 1024 over 48000 follows a sample of 1024 frames.
    sample->presentationTime = MediaTime::make(static_cast<std::int64_t>(first), rate);
    sample->duration = MediaTime::make(frames, rate);
    std::vector<float> tone(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The phase comes from the running frame index, not from i alone, so the sine continues
        // without a jump between samples. The peak is a quarter of full scale.
        tone[i] = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * double(first + i) / rate));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(tone.data());
    // One separate buffer per channel, each with the same tone: 1024 frames give 4096 bytes per
    // channel.
    sample->audioBuffers.assign(static_cast<std::size_t>(channels),
                                std::vector<std::uint8_t>(bytes, bytes + tone.size() * sizeof(float)));
    for (const auto& output : outputs) {
        if (const auto receiver = output.output.lock()) receiver->stream(*this, sample, StreamOutputType::audio);
    }
}

}  // namespace kavri
