#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/queue.hpp"
#include "platform/capture/capture_stream.hpp"
#include "platform/media/pixel_buffer_pool.hpp"

namespace kavri {

// A capture stream of the simulated screen. Screen samples arrive at the configured rate (at
// most the display's refresh rate), audio samples of 1024 frames at the audio rate.
class SimulatedCaptureStream final : public CaptureStream,
                                     public std::enable_shared_from_this<SimulatedCaptureStream> {
public:
    SimulatedCaptureStream(ContentFilter filter, StreamConfiguration configuration,
                           std::weak_ptr<CaptureStreamDelegate> delegate);
    ~SimulatedCaptureStream() override;

    SimulatedCaptureStream(const SimulatedCaptureStream&) = delete;
    SimulatedCaptureStream& operator=(const SimulatedCaptureStream&) = delete;

    void addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, StreamOutputType type, Queue& queue) override;
    void startCapture() override;
    void stopCapture() override;
    void updateConfiguration(const StreamConfiguration& configuration) override;
    void updateContentFilter(const ContentFilter& filter) override;

    // For tests that inspect what the system code asked for.
    StreamConfiguration configuration() const;
    ContentFilter filter() const;
    bool isRunning() const;
    std::size_t outputCount() const;

    // Called by the simulated screen: the stream stops and tells its delegate.
    void fail(const std::string& message);

private:
    struct Output {
        std::weak_ptr<CaptureStreamOutput> output;
        StreamOutputType type;
        Queue* queue;
    };

    void scheduleLocked();
    void deliverScreen(std::uint64_t generation);
    void deliverAudio(std::uint64_t generation);

    mutable std::mutex mutex_;
    ContentFilter filter_;
    StreamConfiguration configuration_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::vector<Output> outputs_;
    bool running_ = false;
    bool ended_ = false;
    std::uint64_t generation_ = 0;  // drops ticks of an older schedule
    std::vector<TimerHandle> timers_;
    std::uint64_t frameNumber_ = 0;
    // Pictures the capture's consumers hold at once: the latest, those waiting for the encoder
    // and the one it encodes, like the surfaces of a capture queue.
    static constexpr std::size_t keptPictures = 6;
    std::shared_ptr<PixelBufferPool> pictures_;
    std::uint64_t audioFrames_ = 0;
    std::optional<double> audioStart_;
};

}  // namespace kavri
