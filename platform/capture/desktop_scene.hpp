#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/geometry.hpp"
#include "platform/capture/frame_area.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri {

// The simulated Mac's desktop in use, as a frame of the screen shows it: a menu bar whose clock
// runs, windows with Latin and Hangul text in several sizes, one of them being typed into
// without pause, a text page that scrolls for a second every four, a dock, and the pointer on
// its way across the screen. Frame n is the same picture every time, at 60 frames a second of
// the scene's time. The still parts are drawn once per picture size; a frame copies each pixel
// once from them and draws only the caret, the clock and the pointer itself. Thread-safe.
class DesktopScene {
public:
    static constexpr double framesPerSecond = 60;

    DesktopScene();
    ~DesktopScene();
    DesktopScene(const DesktopScene&) = delete;
    DesktopScene& operator=(const DesktopScene&) = delete;

    // Paints frame `frameNumber` into `area` of `frame` (BGRA); the rest of the frame is black.
    void paint(PixelBuffer& frame, const FrameArea& area, std::uint64_t frameNumber) const;
    // Where the simulated user's pointer is at frame `frameNumber`, within `display` (points):
    // always moving, never resting.
    static Point pointer(const Rect& display, std::uint64_t frameNumber);

private:
    struct Layers;
    std::shared_ptr<const Layers> layers(int width, int height) const;

    mutable std::mutex mutex_;
    // The sizes drawn last, newest last.
    mutable std::vector<std::shared_ptr<const Layers>> drawn_;
};

}  // namespace kavri
