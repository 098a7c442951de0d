/*
 * Picks what each tick sends by comparing the newest capture with the last one submitted: if they
 * differ, a picture is waiting. captured() moves the first, next() the second, and a tick refused
 * by next() changes nothing, so the waiting picture survives it.
 */
#include "KavriMac/media/video_cadence.hpp"

#include <algorithm>

#include "KavriMac/wire/video_frame_window.hpp"

namespace kavri {

VideoCadence::VideoCadence(int fps, int maximumWindow)
    : fps_(std::clamp(fps, 1, 120)),
      maximumWindow_(std::clamp(maximumWindow, static_cast<int>(VideoFrameWindow::legacy),
                                static_cast<int>(VideoFrameWindow::maximum))) {}

std::optional<std::int64_t> VideoCadence::captured(std::int64_t capture) {
    std::optional<std::int64_t> replaced;
    if (latestCapture_ && latestCapture_ != submittedCapture_) replaced = latestCapture_;
    latestCapture_ = capture;
    return replaced;
}

std::optional<VideoCadence::Frame> VideoCadence::next(bool ready, int inFlight, int window) {
    if (!ready || !latestCapture_) return std::nullopt;
    if (inFlight >= std::min(window, maximumWindow_)) return std::nullopt;
    if (latestCapture_ != submittedCapture_) {
        submittedCapture_ = latestCapture_;
        stillTicks_ = 0;
        return Frame{FrameKind::captured, *latestCapture_};
    }
    // Saturates so a screen left still for days never wraps back into repeats.
    if (stillTicks_ < 1'000'000) ++stillTicks_;
    // At 60 fps the limit is 6: still tick 1 is idle, ticks 2 to 6 repeat, and later ones are
    // idle. Below 20 fps only tick 2 repeats.
    const int limit = fps_ >= 20 ? fps_ / 10 : 2;
    if (stillTicks_ >= 2 && stillTicks_ <= limit) return Frame{FrameKind::repeated};
    return Frame{FrameKind::idle};
}

}  // namespace kavri
