#include "platform/capture/simulated_screen.hpp"

#include "platform/capture/simulated_capture_stream.hpp"
#include "core/uptime.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kavri {

// The one place that picks the simulation for the process.
ScreenCapture& ScreenCapture::current() { return SimulatedScreen::shared(); }

SimulatedScreen& SimulatedScreen::shared() {
    static SimulatedScreen screen;
    return screen;
}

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
    return found != wideGamut_.end() && found->second;
}

void SimulatedScreen::setModePixelSize(DisplayID display, int width, int height) {
    std::lock_guard lock(mutex_);
    modes_[display] = {width, height};
}

void SimulatedScreen::removeMode(DisplayID display) {
    std::lock_guard lock(mutex_);
    modes_[display] = {0, 0};
}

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

PixelSize SimulatedScreen::displayPixels(DisplayID display) const {
    const Rect bounds = DisplaySystem::current().displayBounds(display);
    return {static_cast<int>(std::lround(std::abs(bounds.size.width))),
            static_cast<int>(std::lround(std::abs(bounds.size.height)))};
}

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
    return newest_.lock();
}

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
    auto& system = DisplaySystem::current();
    return system.displayBounds(system.mainDisplayID()).center();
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
    std::erase_if(running_, [](const auto& weak) { return weak.expired(); });
    running_.push_back(stream);
}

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
        return strong && strong->isRunning();
    }));
}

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
    if (frame.planes().empty()) return;
    auto& plane = frame.planes().front();
    const int width = frame.width();
    const int height = frame.height();
    // Where the display lands in the frame: all of it, or fitted with bars.
    double scaleX = display.width > 0 ? double(width) / display.width : 1;
    double scaleY = display.height > 0 ? double(height) / display.height : 1;
    int left = 0;
    int top = 0;
    int contentWidth = width;
    int contentHeight = height;
    if (preservesAspectRatio && display.width > 0 && display.height > 0) {
        const double scale = std::min(scaleX, scaleY);
        scaleX = scaleY = scale;
        contentWidth = std::min(width, static_cast<int>(std::lround(display.width * scale)));
        contentHeight = std::min(height, static_cast<int>(std::lround(display.height * scale)));
        left = (width - contentWidth) / 2;
        top = (height - contentHeight) / 2;
    }
    // Diagonal bands 24 pixels wide drifting right, over a gradient, with black bars outside the
    // content. Along a row the picture is runs of at most 24 pixels, each copied whole from a
    // prepared row: the band's colour, the gradient, or the bars.
    const int shift = static_cast<int>(frameNumber % 64) * 2;
    const auto pixels = static_cast<std::size_t>(std::max(0, width));
    std::vector<std::uint8_t> gradient(pixels * 4);
    std::vector<std::uint8_t> black(pixels * 4);
    for (std::size_t x = 0; x < pixels; ++x) {
        const std::uint8_t shade[4] = {static_cast<std::uint8_t>(40 + (static_cast<int>(x) * 120) / std::max(1, width)), 60,
                                       160, 255};
        std::memcpy(&gradient[x * 4], shade, 4);
        black[x * 4 + 3] = 255;
    }
    std::uint8_t band[24 * 4];
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow;
        const bool inside = y >= top && y < top + contentHeight;
        const int from = inside ? std::clamp(left, 0, width) : width;
        const int to = inside ? std::clamp(left + contentWidth, from, width) : width;
        const std::uint8_t colour[4] = {200, static_cast<std::uint8_t>(120 + (y * 100) / std::max(1, height)), 80, 255};
        for (int x = 0; x < 24; ++x) std::memcpy(&band[x * 4], colour, 4);
        std::memcpy(row, black.data(), static_cast<std::size_t>(from) * 4);
        int phase = (from + y + shift) % 48;
        for (int x = from; x < to;) {
            const bool inBand = phase < 24;
            const int run = std::min((inBand ? 24 : 48) - phase, to - x);
            std::memcpy(row + static_cast<std::size_t>(x) * 4,
                        inBand ? band : &gradient[static_cast<std::size_t>(x) * 4], static_cast<std::size_t>(run) * 4);
            x += run;
            phase = (phase + run) % 48;
        }
        std::memcpy(row + static_cast<std::size_t>(to) * 4, black.data(), static_cast<std::size_t>(width - to) * 4);
    }
    // A block bouncing across the picture.
    const int block = std::max(8, std::min(contentWidth, contentHeight) / 6);
    const int travelX = std::max(1, contentWidth - block);
    const int travelY = std::max(1, contentHeight - block);
    const auto stepX = static_cast<int>((frameNumber * 7) % static_cast<std::uint64_t>(2 * travelX));
    const auto stepY = static_cast<int>((frameNumber * 3) % static_cast<std::uint64_t>(2 * travelY));
    const int blockX = left + (stepX < travelX ? stepX : 2 * travelX - stepX);
    const int blockY = top + (stepY < travelY ? stepY : 2 * travelY - stepY);
    for (int y = std::max(0, blockY); y < std::min(height, blockY + block); ++y) {
        std::uint8_t* row = plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow;
        for (int x = std::max(0, blockX); x < std::min(width, blockX + block); ++x) {
            std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
            pixel[0] = 30;
            pixel[1] = 220;
            pixel[2] = 250;
        }
    }
    if (showsCursor) {
        const Point pointer = cursor();
        if (display.frame.contains(pointer)) {
            const int cursorX = left + static_cast<int>((pointer.x - display.frame.minX()) * scaleX);
            const int cursorY = top + static_cast<int>((pointer.y - display.frame.minY()) * scaleY);
            // An arrow: a white triangle with a black edge.
            for (int dy = 0; dy < 18; ++dy) {
                for (int dx = 0; dx <= dy * 2 / 3; ++dx) {
                    const int x = cursorX + dx;
                    const int y = cursorY + dy;
                    if (x < 0 || y < 0 || x >= width || y >= height) continue;
                    std::uint8_t* pixel = plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow +
                                          static_cast<std::size_t>(x) * 4;
                    const bool edge = dx == 0 || dx == dy * 2 / 3 || dy == 17;
                    const std::uint8_t value = edge ? 0 : 255;
                    pixel[0] = pixel[1] = pixel[2] = value;
                }
            }
        }
    }
    if (const auto painter = framePainter()) {
        painter(frame, frameNumber);
    }
}

}  // namespace kavri
