/*
 * Keeps the simulation's settings behind one mutex, answers capture queries from them and from
 * DisplaySystem, and draws the frames. Streams made here read the settings as they run and call
 * render for each picture unless the screen is still or plain. The screen holds streams only
 * weakly, so their users decide how long they live. The screen's mutex may be held while a
 * stream's is taken, so a stream must not call in here with its own mutex locked. Hooks, painters
 * and delegates are called with the screen's mutex released.
 */
#include "platform/capture/simulated_screen.hpp"

#include "platform/capture/simulated_capture_stream.hpp"
#include "platform/capture/stress_scene.hpp"
#include "core/uptime.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kavri {
namespace {

// The pointer: a white arrow with a black edge, its tip at (x, y).
void paintArrow(PixelBuffer& frame, int tipX, int tipY) {
    auto& plane = frame.planes().front();
    for (int dy = 0; dy < 18; ++dy) {
        // Each row reaches column dy * 2 / 3 in whole numbers: row 0 is one pixel, row 3 spans
        // columns 0 to 2 and row 17 spans 0 to 11.
        for (int dx = 0; dx <= dy * 2 / 3; ++dx) {
            const int x = tipX + dx;
            const int y = tipY + dy;
            // Clips pixel by pixel, so the tip may lie at the frame's border or outside it.
            if (x < 0 || y < 0 || x >= frame.width() || y >= frame.height()) continue;
            std::uint8_t* pixel =
                plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow + static_cast<std::size_t>(x) * 4;
            const bool edge = dx == 0 || dx == dy * 2 / 3 || dy == 17;
            const std::uint8_t value = edge ? 0 : 255;
            // Sets blue, green and red; the fourth byte keeps its value.
            pixel[0] = pixel[1] = pixel[2] = value;
        }
    }
}

}  // namespace

// The one place that picks the simulation for the process.
ScreenCapture& ScreenCapture::current() { return SimulatedScreen::shared(); }

// The one instance is built on the first call, and the language makes that initialization safe
// across threads.
SimulatedScreen& SimulatedScreen::shared() {
    static SimulatedScreen screen;
    return screen;
}

// Leaves running_ and newest_ alone: a stream started earlier goes on running and sees the
// restored settings from its next tick.
void SimulatedScreen::reset() {
    std::lock_guard lock(mutex_);
    allowed_ = true;
    accessRequests_ = 0;
    wideGamut_.clear();
    modes_.clear();
    contentFails_ = false;
    addOutputFails_ = false;
    startHook_ = nullptr;
    cursor_.reset();
    scene_ = ScreenScene::desktop;
    still_ = false;
    plain_ = false;
    painter_ = nullptr;
    tone_ = 440;
    timebase_ = HostTimebase{1, 1};
}

void SimulatedScreen::setScreenCaptureAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    allowed_ = allowed;
}

bool SimulatedScreen::requestScreenCaptureAccess() {
    std::lock_guard lock(mutex_);
    ++accessRequests_;
    return allowed_;
}

int SimulatedScreen::screenCaptureRequests() const {
    std::lock_guard lock(mutex_);
    return accessRequests_;
}

bool SimulatedScreen::preflightScreenCaptureAccess() const {
    std::lock_guard lock(mutex_);
    return allowed_;
}

void SimulatedScreen::setWideGamut(DisplayID display, bool wideGamut) {
    std::lock_guard lock(mutex_);
    wideGamut_[display] = wideGamut;
}

bool SimulatedScreen::isWideGamutDisplay(DisplayID display) const {
    std::lock_guard lock(mutex_);
    const auto found = wideGamut_.find(display);
    // A display without an entry counts as not wide-gamut.
    return found != wideGamut_.end() && found->second;
}

void SimulatedScreen::setModePixelSize(DisplayID display, int width, int height) {
    std::lock_guard lock(mutex_);
    modes_[display] = {width, height};
}

void SimulatedScreen::removeMode(DisplayID display) {
    std::lock_guard lock(mutex_);
    // Stores a zero size instead of erasing the entry: without an entry, currentModePixelSize
    // would fall back to the display system's mode.
    modes_[display] = {0, 0};
}

// A size set by a test wins, even for an inactive display, and a zero width means the mode was
// removed. Otherwise an inactive display has none, and an active one gives its mode's pixels or,
// failing that, its bounds. The display system is asked only after the lock is released.
std::optional<PixelSize> SimulatedScreen::currentModePixelSize(DisplayID display) const {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = modes_.find(display); found != modes_.end()) {
            if (found->second.first <= 0) return std::nullopt;  // removed
            return PixelSize{found->second.first, found->second.second};
        }
    }
    const auto active = DisplaySystem::current().activeDisplayList();
    if (std::find(active.begin(), active.end(), display) == active.end()) {
        return std::nullopt;
    }
    // A scaled mode has more pixels than points.
    if (const auto mode = DisplaySystem::current().copyDisplayMode(display); mode && mode->pixelWidth > 0)
        return PixelSize{static_cast<int>(mode->pixelWidth), static_cast<int>(mode->pixelHeight)};
    return displayPixels(display);
}

// Rounds to the nearest pixel and drops the sign of the bounds' size, so the result is not
// negative.
PixelSize SimulatedScreen::displayPixels(DisplayID display) const {
    const Rect bounds = DisplaySystem::current().displayBounds(display);
    return {static_cast<int>(std::lround(std::abs(bounds.size.width))),
            static_cast<int>(std::lround(std::abs(bounds.size.height)))};
}

// Both flags are ignored, and only the displays are filled in, one for each active display.
ShareableContent SimulatedScreen::shareableContent(bool, bool) const {
    if (shareableContentFails()) {
        throw CaptureError("the shareable content is unavailable");
    }
    ShareableContent content;
    auto& system = DisplaySystem::current();
    for (const auto id : system.activeDisplayList()) {
        const Rect bounds = system.displayBounds(id);
        content.displays.push_back(CaptureDisplay{id, static_cast<int>(std::lround(std::abs(bounds.size.width))),
                                                  static_cast<int>(std::lround(std::abs(bounds.size.height))), bounds});
    }
    return content;
}

// The caller owns the stream. It enters running_ only when startCapture reports it through
// streamStarted.
std::shared_ptr<CaptureStream> SimulatedScreen::makeStream(ContentFilter filter, StreamConfiguration configuration,
                                                           std::weak_ptr<CaptureStreamDelegate> delegate) {
    auto stream = std::make_shared<SimulatedCaptureStream>(std::move(filter), std::move(configuration),
                                                           std::move(delegate));
    std::lock_guard lock(mutex_);
    newest_ = stream;
    return stream;
}

std::shared_ptr<SimulatedCaptureStream> SimulatedScreen::newestStream() const {
    std::lock_guard lock(mutex_);
    // Empty once the stream's last owner has let go.
    return newest_.lock();
}

// setTimebase changes only the conversion that is reported, not these ticks.
std::uint64_t SimulatedScreen::hostTicks() const { return uptimeNanoseconds(); }

void SimulatedScreen::setShareableContentFails(bool fails) {
    std::lock_guard lock(mutex_);
    contentFails_ = fails;
}

bool SimulatedScreen::shareableContentFails() const {
    std::lock_guard lock(mutex_);
    return contentFails_;
}

void SimulatedScreen::setAddOutputFails(bool fails) {
    std::lock_guard lock(mutex_);
    addOutputFails_ = fails;
}

bool SimulatedScreen::addOutputFails() const {
    std::lock_guard lock(mutex_);
    return addOutputFails_;
}

void SimulatedScreen::setStartHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    startHook_ = std::move(hook);
}

std::function<void()> SimulatedScreen::startHook() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the stream runs the hook without this mutex and the hook may change the
    // screen's settings.
    return startHook_;
}

void SimulatedScreen::setCursor(Point position) {
    std::lock_guard lock(mutex_);
    cursor_ = position;
}

Point SimulatedScreen::cursor() const {
    {
        std::lock_guard lock(mutex_);
        if (cursor_) return *cursor_;
    }
    // With no position set, falls back to the centre of the main display, read outside the lock.
    auto& system = DisplaySystem::current();
    return system.displayBounds(system.mainDisplayID()).center();
}

// Only the desktop scene with no cursor set moves the pointer with the frame number; otherwise
// every frame uses cursor().
Point SimulatedScreen::pointerAt(const CaptureDisplay& display, std::uint64_t frameNumber) const {
    {
        std::lock_guard lock(mutex_);
        if (!cursor_ && scene_ == ScreenScene::desktop) return DesktopScene::pointer(display.frame, frameNumber);
    }
    // Must come after the block above: cursor() locks the same non-recursive mutex.
    return cursor();
}

void SimulatedScreen::setScene(ScreenScene scene) {
    std::lock_guard lock(mutex_);
    scene_ = scene;
}

ScreenScene SimulatedScreen::scene() const {
    std::lock_guard lock(mutex_);
    return scene_;
}

void SimulatedScreen::setStill(bool still) {
    std::lock_guard lock(mutex_);
    still_ = still;
}

bool SimulatedScreen::still() const {
    std::lock_guard lock(mutex_);
    return still_;
}

void SimulatedScreen::setPlainPictures(bool plain) {
    std::lock_guard lock(mutex_);
    plain_ = plain;
}

bool SimulatedScreen::plainPictures() const {
    std::lock_guard lock(mutex_);
    return plain_;
}

void SimulatedScreen::setFramePainter(FramePainter painter) {
    std::lock_guard lock(mutex_);
    painter_ = std::move(painter);
}

SimulatedScreen::FramePainter SimulatedScreen::framePainter() const {
    std::lock_guard lock(mutex_);
    // A copy, so render can call the painter unlocked and a later setFramePainter does not disturb
    // a call in progress.
    return painter_;
}

void SimulatedScreen::setToneFrequency(double hertz) {
    std::lock_guard lock(mutex_);
    tone_ = hertz;
}

double SimulatedScreen::toneFrequency() const {
    std::lock_guard lock(mutex_);
    return tone_;
}

void SimulatedScreen::setTimebase(std::optional<HostTimebase> timebase) {
    std::lock_guard lock(mutex_);
    timebase_ = timebase;
}

std::optional<HostTimebase> SimulatedScreen::hostTimebase() const {
    std::lock_guard lock(mutex_);
    return timebase_;
}

void SimulatedScreen::streamStarted(const std::shared_ptr<SimulatedCaptureStream>& stream) {
    std::lock_guard lock(mutex_);
    // Clears entries of destroyed streams, so the list does not grow with each start.
    std::erase_if(running_, [](const auto& weak) { return weak.expired(); });
    running_.push_back(stream);
}

// Also called from the stream's destructor, when lock() already yields nothing; the empty check
// removes that entry. The pointer is only compared, not followed.
void SimulatedScreen::streamStopped(const SimulatedCaptureStream* stream) {
    std::lock_guard lock(mutex_);
    std::erase_if(running_, [&](const auto& weak) {
        const auto strong = weak.lock();
        return !strong || strong.get() == stream;
    });
}

int SimulatedScreen::runningStreams() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(running_.begin(), running_.end(), [](const auto& weak) {
        const auto strong = weak.lock();
        // A failed stream can still be listed, so its own state decides. isRunning takes the
        // stream's mutex while this one is held, which fixes the lock order.
        return strong && strong->isRunning();
    }));
}

// Gathers strong references under the lock and fails the streams after releasing it. A delegate
// may then call back into the screen, and each stream stays alive until its fail returns. Streams
// that are no longer running ignore the call.
void SimulatedScreen::failRunningStreams(const std::string& message) {
    std::vector<std::shared_ptr<SimulatedCaptureStream>> streams;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : running_) {
            if (auto strong = weak.lock()) streams.push_back(std::move(strong));
        }
    }
    for (const auto& stream : streams) {
        stream->fail(message);
    }
}

void SimulatedScreen::render(PixelBuffer& frame, const CaptureDisplay& display, std::uint64_t frameNumber,
                             bool showsCursor, bool preservesAspectRatio) const {
    // A frame without planes has no memory to draw into.
    if (frame.planes().empty()) return;
    const int width = frame.width();
    const int height = frame.height();
    // Where the display lands in the frame: all of it, or fitted with bars.
    double scaleX = display.width > 0 ? double(width) / display.width : 1;
    double scaleY = display.height > 0 ? double(height) / display.height : 1;
    FrameArea area{0, 0, width, height};
    // Uses the smaller scale for both axes and centres the result. A 1440 by 900 display in a 1920
    // by 1080 frame has scales 1.333 and 1.2; 1.2 gives an area of 1728 by 1080 with 96 pixels of
    // bar on each side. The min calls keep rounding from exceeding the frame.
    if (preservesAspectRatio && display.width > 0 && display.height > 0) {
        const double scale = std::min(scaleX, scaleY);
        scaleX = scaleY = scale;
        area.width = std::min(width, static_cast<int>(std::lround(display.width * scale)));
        area.height = std::min(height, static_cast<int>(std::lround(display.height * scale)));
        area.left = (width - area.width) / 2;
        area.top = (height - area.height) / 2;
    }
    const ScreenScene shown = scene();
    // The scene goes first, so the pointer and then the painter end up on top of it.
    if (shown == ScreenScene::desktop) desktop_.paint(frame, area, frameNumber);
    else paintStressScene(frame, area, frameNumber);
    if (showsCursor) {
        const Point pointer = pointerAt(display, frameNumber);
        // A pointer on another display is not drawn. Otherwise its offset from the display's
        // origin is scaled and shifted by the bars: with the origin at x 1440, pointer x 1540,
        // scale 1.2 and left 96, the tip is at 216.
        if (display.frame.contains(pointer))
            paintArrow(frame, area.left + static_cast<int>((pointer.x - display.frame.minX()) * scaleX),
                       area.top + static_cast<int>((pointer.y - display.frame.minY()) * scaleY));
    }
    // The painter gets the whole frame, bars included, not just the display's area.
    if (const auto painter = framePainter()) {
        painter(frame, frameNumber);
    }
}

}  // namespace kavri
