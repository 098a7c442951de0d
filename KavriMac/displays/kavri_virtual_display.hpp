#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/queue.hpp"

namespace kavri {

class VirtualDisplayObject;

// Makes, keeps and destroys one HiDPI virtual display of the Mac through the private
// virtual-display classes: its mode has half the pixel size in points, and a keeper on the
// display's own queue sets the wanted mode again every 250 ms when the system changed it.
//
// Creation and resizing block the calling thread for up to 2 s and refuse the main thread.
// Any thread may drop the last reference; the display object is released on its own queue.
class KavriVirtualDisplay : public std::enable_shared_from_this<KavriVirtualDisplay> {
public:
    static constexpr const char* queueLabel = "dev.orbitlane.glimmerot.virtual-display";
    static constexpr const char* displayName = "Kavri iPad Desktop";
    static constexpr std::uint32_t vendorID = 0x3A5;
    static constexpr std::uint32_t productID = 0x1001;
    static constexpr std::uint64_t maximumSide = 3840;
    static constexpr std::uint64_t maximumPixels = 3840ull * 2160;
    static constexpr double modeKeeperInterval = 0.25;
    static constexpr double waitLimit = 2.0;

    // A new running display of `width` x `height` pixels at 60 or 120 frames a second; null when
    // any check, class, selector or step fails (nothing is left behind).
    static std::shared_ptr<KavriVirtualDisplay> create(std::uint64_t width, std::uint64_t height,
                                                       std::uint64_t framesPerSecond);
    // The serial number that follows `serial`; 0 is never used.
    static std::uint32_t serialAfter(std::uint32_t serial);
    // The counter's first value from a random one.
    static std::uint32_t firstSerial(std::uint32_t random);

    // Invalidates.
    ~KavriVirtualDisplay();
    KavriVirtualDisplay(const KavriVirtualDisplay&) = delete;
    KavriVirtualDisplay& operator=(const KavriVirtualDisplay&) = delete;

    // True once the display runs at the new size; a failure leaves the targets as they were.
    bool resize(std::uint64_t width, std::uint64_t height);
    // Stops the mode keeper and destroys the display; any number of times.
    void invalidate();

    // 0 before creation and after invalidate.
    std::uint32_t displayID() const;
    std::uint64_t targetWidth() const { return targetWidth_.load(); }
    std::uint64_t targetHeight() const { return targetHeight_.load(); }
    std::uint64_t framesPerSecond() const { return framesPerSecond_; }
    std::uint64_t maxSide() const { return maxSide_; }

private:
    KavriVirtualDisplay() = default;

    void keepMode(std::uint32_t display, std::uint64_t framesPerSecond);

    mutable std::mutex lock_;  // guards displayID_, virtualDisplay_ and modeTimer_
    std::uint32_t displayID_ = 0;
    std::shared_ptr<VirtualDisplayObject> virtualDisplay_;
    std::shared_ptr<Queue> displayQueue_;
    TimerHandle modeTimer_;
    // A resize writes these on its thread while the mode keeper reads them on the display queue.
    std::atomic<std::uint64_t> targetWidth_{0};
    std::atomic<std::uint64_t> targetHeight_{0};
    std::uint64_t framesPerSecond_ = 0;
    std::uint64_t maxSide_ = 0;
};

}  // namespace kavri
