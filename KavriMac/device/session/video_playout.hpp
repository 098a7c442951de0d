#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/device/session/video_presentation_queue.hpp"

namespace kavri {

// The owner's side of a session's video: pictures wait in the playout queue and each display
// refresh shows one. Every picture that leaves the queue, shown or dropped, is acknowledged, so
// the host's window counts pictures not yet handled by the display and never fills for good.
// Lives on one queue, the owner's display queue.
class VideoPlayout {
public:
    struct Picture {
        std::shared_ptr<PixelBuffer> buffer;
        std::uint64_t generation = 0;
        ClientSession::Acknowledge acknowledge;
    };

    explicit VideoPlayout(VideoPresentationQueue<Picture> queue) : queue_(std::move(queue)) {}
    ~VideoPlayout() { clear(); }
    VideoPlayout(const VideoPlayout&) = delete;
    VideoPlayout& operator=(const VideoPlayout&) = delete;

    // A decoded picture arrives; one pushed out of a full queue is dropped.
    void offer(Picture picture, double at) {
        if (auto evicted = queue_.append(std::move(picture), at)) release(*evicted, false);
    }

    // One display refresh: stale pictures are dropped, then the oldest ready one is shown and
    // returned. `holding` pictures are held back before the queue plays.
    std::optional<Picture> refresh(double now, int holding = 0, double delay = 0) {
        for (auto& stale : queue_.dropStale(now, delay)) release(stale, false);
        if (!queue_.isReady(holding)) return std::nullopt;
        auto shown = queue_.removeFirst();
        if (shown) release(*shown, true);
        return shown;
    }

    // Drops everything waiting, as when the display goes away.
    void clear() {
        for (auto& waiting : queue_.drain()) release(waiting, false);
    }

    int count() const { return queue_.count(); }
    std::int64_t shown() const { return shown_; }
    std::int64_t dropped() const { return dropped_; }

private:
    void release(Picture& picture, bool shown) {
        ++(shown ? shown_ : dropped_);
        if (picture.acknowledge) picture.acknowledge();
    }

    VideoPresentationQueue<Picture> queue_;
    std::int64_t shown_ = 0;
    std::int64_t dropped_ = 0;
};

}  // namespace kavri
