#pragma once

#include <memory>

#include "core/queue.hpp"
#include "platform/capture/capture_types.hpp"

namespace kavri {

// A screen (and optionally system audio) capture stream of one display, made by
// ScreenCapture::makeStream. Samples arrive on the queue each output was added with; that queue
// must outlive the stream. The operations complete before they return and may be called from
// any thread.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;

    // Throws CaptureError.
    virtual void addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, StreamOutputType type, Queue& queue) = 0;
    // Throws CaptureError when already running or stopped.
    virtual void startCapture() = 0;
    // Throws CaptureError when not running.
    virtual void stopCapture() = 0;
    // Throw CaptureError when the framework refuses the change.
    virtual void updateConfiguration(const StreamConfiguration& configuration) = 0;
    virtual void updateContentFilter(const ContentFilter& filter) = 0;
};

}  // namespace kavri
