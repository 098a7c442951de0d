#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "KavriMac/device/session/client_video_observer.hpp"
#include "KavriMac/device/session/video_playout.hpp"
#include "core/queue.hpp"

namespace kavri::testing {

// A display that refreshes as each picture arrives, on the session queue: every picture is
// shown, and so acknowledged, at once, and `shown` hears of it.
class ImmediateDisplay : public ClientVideoObserver {
public:
    using Shown = std::function<void(const VideoPlayout::Picture& picture)>;

    ImmediateDisplay(std::shared_ptr<Queue> clock, Shown shown) : clock_(std::move(clock)), shown_(std::move(shown)) {}

    void picture(std::shared_ptr<PixelBuffer> picture, std::uint64_t generation, VideoFrameTraceToken,
                 Acknowledge acknowledge) override {
        playout_.offer({std::move(picture), generation, std::move(acknowledge)}, clock_->now());
        if (auto shown = playout_.refresh(clock_->now())) shown_(*shown);
    }
    // Drops what still waits, as when the display goes away.
    void clear() { playout_.clear(); }

private:
    const std::shared_ptr<Queue> clock_;
    const Shown shown_;
    VideoPlayout playout_{VideoPresentationQueue<VideoPlayout::Picture>(3, std::nullopt, 0)};
};

}  // namespace kavri::testing
