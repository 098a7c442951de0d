#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/queue.hpp"
#include "platform/capture/capture_types.hpp"

namespace kavri {

// A screen (and optionally system audio) capture stream of one display. Screen samples arrive
// at the configured rate (at most the display's refresh rate), audio samples of 1024 frames at
// the audio rate, on the queue each output was added with; `queue` must outlive the stream.
// The operations complete before they return and may be called from any thread.
class CaptureStream : public std::enable_shared_from_this<CaptureStream> {
public:
    CaptureStream(ContentFilter filter, StreamConfiguration configuration, std::weak_ptr<CaptureStreamDelegate> delegate);
    ~CaptureStream();

    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Throws CaptureError.
    void addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, StreamOutputType type, Queue& queue);
    // Throws CaptureError when already running or stopped.
    void startCapture();
    // Throws CaptureError when not running.
    void stopCapture();
    void updateConfiguration(const StreamConfiguration& configuration);
    void updateContentFilter(const ContentFilter& filter);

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
    std::uint64_t audioFrames_ = 0;
    std::optional<double> audioStart_;
};

}  // namespace kavri
