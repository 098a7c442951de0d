/*
 * Builds a virtual display from a descriptor, applies its modes, waits until the display system
 * lists the wanted one, selects it and reads the result back. After that a timer on the display's
 * queue selects the target mode again whenever the current one differs. Resizing repeats the
 * apply, wait and select steps on the living display, and moves the atomic targets the timer
 * reads. Each path lets go of the display object through runOn, so that its last reference falls
 * on the display's queue.
 */
#include "KavriMac/displays/kavri_virtual_display.hpp"

#include <chrono>
#include <cmath>
#include <future>
#include <vector>

#include "platform/display/display_system.hpp"
#include "platform/display/virtual_display_classes.hpp"
#include "platform/random/random_source.hpp"
#include "platform/workspace/main_thread.hpp"

namespace kavri {
namespace {

// With the 2 s wait limit this allows roughly 100 looks.
constexpr auto pollInterval = std::chrono::milliseconds(20);

const char* const descriptorClass = "CGVirtualDisplayDescriptor";
const char* const displayClass = "CGVirtualDisplay";
const char* const modeClass = "CGVirtualDisplayMode";
const char* const settingsClass = "CGVirtualDisplaySettings";

// A class together with the instance methods it must have before any object is made from it.
struct RequiredClass {
    const char* name;
    std::vector<const char*> selectors;
};

const std::vector<RequiredClass>& requiredClasses() {
    static const std::vector<RequiredClass> classes = {
        {descriptorClass,
         {"setName:", "setVendorID:", "setProductID:", "setSerialNum:", "setSizeInMillimeters:", "setMaxPixelsWide:",
          "setMaxPixelsHigh:", "setQueue:", "setRedPrimary:", "setGreenPrimary:", "setBluePrimary:",
          "setWhitePoint:"}},
        {displayClass, {"initWithDescriptor:", "applySettings:", "displayID"}},
        {modeClass, {"initWithWidth:height:refreshRate:"}},
        {settingsClass, {"setModes:", "setHiDPI:"}},
    };
    return classes;
}

// One missing class or selector fails the whole check. setSerialNumber: is not in the list because
// it is optional and tested separately.
bool classesAnswer(const VirtualDisplayClasses& classes) {
    for (const auto& required : requiredClasses()) {
        auto found = classes.classNamed(required.name);
        if (!found) return false;
        for (const auto* selector : required.selectors) {
            if (!found->instanceMethod(selector)) return false;
        }
    }
    return true;
}

// "setSerialNumber:" is sent only to a descriptor whose method takes one unsigned int and
// returns nothing.
bool takesSerialNumber(const VirtualDisplayClasses& classes) {
    auto descriptor = classes.classNamed(descriptorClass);
    if (!descriptor) return false;
    auto method = descriptor->instanceMethod("setSerialNumber:");
    // Objective-C counts the receiver and the selector as arguments, so a one-parameter method has
    // three and its own parameter sits at index 2. "I" encodes unsigned int and "v" encodes void.
    return method && method->arguments == 3 && method->argumentTypes.size() == 3 && method->argumentTypes[2] == "I" &&
           method->returnType == "v";
}

// Sizes are in pixels, and the mode must have half as many points: 2560x1600 needs a 1280x800
// point mode. The rate may be off by less than half a frame, so 59.94 passes for 60.
bool matches(const DisplayMode& mode, std::uint64_t width, std::uint64_t height, std::uint64_t framesPerSecond) {
    return mode.pixelWidth == width && mode.pixelHeight == height && mode.width == width / 2 &&
           mode.height == height / 2 && std::abs(mode.refreshRate - static_cast<double>(framesPerSecond)) < 0.5;
}

DisplayModeRef findMode(const DisplaySystem& system, std::uint32_t display, std::uint64_t width,
                        std::uint64_t height, std::uint64_t framesPerSecond) {
    for (const auto& mode : system.copyAllDisplayModes(display, true)) {
        if (mode && matches(*mode, width, height, framesPerSecond)) return mode;
    }
    return nullptr;
}

bool boundsAre(const DisplaySystem& system, std::uint32_t display, std::uint64_t width, std::uint64_t height) {
    const Rect bounds = system.displayBounds(display);
    // Converting a NaN or infinite double to an integer is undefined, so such bounds are refused
    // before the casts below.
    if (!std::isfinite(bounds.size.width) || !std::isfinite(bounds.size.height)) return false;
    return static_cast<std::int64_t>(bounds.size.width) == static_cast<std::int64_t>(width / 2) &&
           static_cast<std::int64_t>(bounds.size.height) == static_cast<std::int64_t>(height / 2);
}

// Looks for the mode until `deadline`, pausing between looks.
DisplayModeRef waitForMode(DisplaySystem& system, std::uint32_t display, std::uint64_t width, std::uint64_t height,
                           std::uint64_t framesPerSecond, double deadline) {
    while (true) {
        // Looking comes before the deadline test, so at least one look happens even when the
        // deadline has already passed.
        if (auto mode = findMode(system, display, width, height, framesPerSecond)) return mode;
        if (system.uptime() >= deadline) return nullptr;
        system.pause(pollInterval);
    }
}

// Runs `work` on `queue` and waits: directly when the caller already runs there.
void runOn(const std::shared_ptr<Queue>& queue, const std::function<void()>& work) {
    // Posting to a serial queue from that same queue and then waiting would never finish. The wait
    // below is also what lets the posted closure capture locals by reference.
    if (queue->callerIsOnQueue()) return work();
    std::promise<void> done;
    queue->post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

std::mutex serialLock;
std::uint32_t serialCounter = 0;

std::uint32_t takeSerial() {
    std::lock_guard guard(serialLock);
    // The counter is seeded once per process, on the first call; later calls only step it. The
    // lock gives concurrent creations different serials.
    static const bool seeded = [] {
        serialCounter = KavriVirtualDisplay::firstSerial(RandomSource::system().next());
        return true;
    }();
    (void)seeded;
    const std::uint32_t serial = serialCounter;
    serialCounter = KavriVirtualDisplay::serialAfter(serialCounter);
    return serial;
}

}  // namespace

// Steps past 0 on wrap: 41 gives 42, and 0xFFFFFFFF gives 1.
std::uint32_t KavriVirtualDisplay::serialAfter(std::uint32_t serial) { return serial == 0xFFFFFFFF ? 1 : serial + 1; }

std::uint32_t KavriVirtualDisplay::firstSerial(std::uint32_t random) { return random < 2 ? 1 : random; }

std::shared_ptr<KavriVirtualDisplay> KavriVirtualDisplay::create(std::uint64_t width, std::uint64_t height,
                                                                 std::uint64_t framesPerSecond) {
    // Both sides are bounded before the product is taken, so it cannot overflow. 3840x2160 is
    // exactly at the pixel limit, while 3840x2400 has 9,216,000 pixels and is refused. Even sides
    // are needed because the point size is half the pixel size.
    const bool sizeOK = width % 2 == 0 && height % 2 == 0 && width >= 1 && width <= maximumSide && height >= 1 &&
                        height <= maximumSide && width * height <= maximumPixels;
    if (!sizeOK || MainThread::isCurrent() || (framesPerSecond != 120 && framesPerSecond != 60)) return nullptr;

    auto& system = DisplaySystem::current();
    auto& classes = system.virtualDisplayClasses();
    if (!classesAnswer(classes)) return nullptr;

    std::shared_ptr<KavriVirtualDisplay> wrapper(new KavriVirtualDisplay());
    wrapper->displayQueue_ = system.makeSerialQueue(queueLabel);

    auto descriptor = classes.makeDescriptor();
    if (!descriptor) return nullptr;
    const std::uint32_t serial = takeSerial();
    // The longer side serves as the limit in both directions, leaving room for the rotated mode.
    const std::uint32_t maxPixels = static_cast<std::uint32_t>(std::max(width, height));
    descriptor->setName(displayName);
    descriptor->setVendorID(vendorID);
    descriptor->setProductID(productID);
    descriptor->setSerialNum(serial);
    if (takesSerialNumber(classes)) descriptor->setSerialNumber(serial);
    // A quarter millimetre per pixel: 2560x1600 pixels become 640x400 mm.
    descriptor->setSizeInMillimeters(Size{static_cast<double>(width) * 0.25, static_cast<double>(height) * 0.25});
    descriptor->setMaxPixelsWide(maxPixels);
    descriptor->setMaxPixelsHigh(maxPixels);
    descriptor->setQueue(wrapper->displayQueue_);
    // Display P3 with the D65 white point.
    descriptor->setRedPrimary(Point{0.68, 0.32});
    descriptor->setGreenPrimary(Point{0.265, 0.69});
    descriptor->setBluePrimary(Point{0.15, 0.06});
    descriptor->setWhitePoint(Point{0.3127, 0.329});

    auto display = classes.makeDisplay(*descriptor);
    if (!display) return nullptr;
    {
        std::lock_guard guard(wrapper->lock_);
        wrapper->virtualDisplay_ = display;
    }

    const auto halfWidth = static_cast<std::uint32_t>(width / 2);
    const auto halfHeight = static_cast<std::uint32_t>(height / 2);
    const auto rate = static_cast<double>(framesPerSecond);
    auto mode = classes.makeMode(halfWidth, halfHeight, rate);
    auto settings = classes.makeSettings();
    if (!mode || !settings) {
        // The local reference goes first, so the wrapper's is the last one and invalidate can
        // release it on the display's queue.
        display.reset();
        wrapper->invalidate();
        return nullptr;
    }
    std::vector<std::shared_ptr<VirtualDisplayModeObject>> modes{mode};
    // A square display would only get the same mode twice. Failing to make the rotated mode does
    // not fail the creation.
    if (width != height) {
        if (auto rotated = classes.makeMode(halfHeight, halfWidth, rate)) modes.push_back(rotated);
    }
    settings->setModes(modes);
    settings->setHiDPI(1);
    const bool applied = display->applySettings(*settings);
    const std::uint32_t id = applied ? display->displayID() : 0;
    display.reset();  // only the wrapper holds it from here on
    if (id == 0) {
        wrapper->invalidate();
        return nullptr;
    }
    {
        std::lock_guard guard(wrapper->lock_);
        wrapper->displayID_ = id;
    }

    const double deadline = system.uptime() + waitLimit;
    auto found = waitForMode(system, id, width, height, framesPerSecond, deadline);
    if (!found || system.setDisplayMode(id, found) != 0) {
        wrapper->invalidate();
        return nullptr;
    }
    auto current = system.copyDisplayMode(id);
    // Selecting a mode can report success without the display ending up there, so mode, ID and
    // bounds are all read back before the display is handed out.
    if (!current || !matches(*current, width, height, framesPerSecond) || wrapper->displayID() == 0 ||
        !boundsAre(system, id, width, height)) {
        wrapper->invalidate();
        return nullptr;
    }

    // These must be set before the timer starts, since keepMode reads the targets on the display's
    // queue.
    wrapper->targetWidth_ = width;
    wrapper->targetHeight_ = height;
    wrapper->framesPerSecond_ = framesPerSecond;
    wrapper->maxSide_ = std::max(width, height);

    // A strong reference in the timer's closure would keep the wrapper alive. If the closure's
    // temporary reference turns out to be the last, the destructor runs on the queue, which runOn
    // handles.
    std::weak_ptr<KavriVirtualDisplay> weak = wrapper;
    auto timer = wrapper->displayQueue_->every(modeKeeperInterval, [weak, id, framesPerSecond] {
        if (auto self = weak.lock()) self->keepMode(id, framesPerSecond);
    });
    {
        std::lock_guard guard(wrapper->lock_);
        wrapper->modeTimer_ = std::move(timer);
    }
    return wrapper;
}

KavriVirtualDisplay::~KavriVirtualDisplay() { invalidate(); }

std::uint32_t KavriVirtualDisplay::displayID() const {
    std::lock_guard guard(lock_);
    return displayID_;
}

void KavriVirtualDisplay::keepMode(std::uint32_t display, std::uint64_t framesPerSecond) {
    if (display == 0) return;
    auto& system = DisplaySystem::current();
    const auto width = targetWidth_.load();
    const auto height = targetHeight_.load();
    auto current = system.copyDisplayMode(display);
    if (current && matches(*current, width, height, framesPerSecond)) return;
    // There is no waiting here: if the mode is not listed yet, the next tick looks again.
    if (auto mode = findMode(system, display, width, height, framesPerSecond)) system.setDisplayMode(display, mode);
}

bool KavriVirtualDisplay::resize(std::uint64_t width, std::uint64_t height) {
    if (MainThread::isCurrent()) return false;
    const std::uint32_t id = displayID();
    const std::uint64_t rate = framesPerSecond_;
    const std::uint64_t oldWidth = targetWidth_.load();
    const std::uint64_t oldHeight = targetHeight_.load();
    if (width % 2 != 0 || height % 2 != 0 || width == 0 || height == 0 || id == 0) return false;
    // Each side is held to the longer side at creation. A display made at 2560x1600 can become
    // 1600x2560, but not 2562x1600.
    if (width > maxSide_ || height > maxSide_) return false;
    if (width == oldWidth && height == oldHeight) return true;

    std::shared_ptr<VirtualDisplayObject> display;
    {
        // The copy keeps the object alive through the slow calls below, even if invalidate empties
        // the field meanwhile, and the lock is not held during them.
        std::lock_guard guard(lock_);
        display = virtualDisplay_;
    }
    auto& system = DisplaySystem::current();
    auto& classes = system.virtualDisplayClasses();
    bool resized = false;
    auto mode = display && classes.classNamed(modeClass) && classes.classNamed(settingsClass)
                    ? classes.makeMode(static_cast<std::uint32_t>(width / 2), static_cast<std::uint32_t>(height / 2),
                                       static_cast<double>(rate))
                    : nullptr;
    auto settings = mode ? classes.makeSettings() : nullptr;
    if (settings) {
        settings->setModes({mode});
        settings->setHiDPI(1);
        // The keeper holds the new size from here on.
        targetWidth_ = width;
        targetHeight_ = height;
        if (display->applySettings(*settings)) {
            const double deadline = system.uptime() + waitLimit;
            auto found = waitForMode(system, id, width, height, rate, deadline);
            if (found && system.setDisplayMode(id, found) == 0) {
                // The bounds can lag behind the mode switch, so they are polled within what is
                // left of the same deadline.
                while (!(resized = boundsAre(system, id, width, height)) && system.uptime() < deadline)
                    system.pause(pollInterval);
            }
        }
        if (!resized) {
            // With the old targets back, the keeper stops aiming at the size that failed.
            targetWidth_ = oldWidth;
            targetHeight_ = oldHeight;
        }
    }
    // The display object goes away only on its own queue, also when an invalidation ran meanwhile.
    if (display) runOn(displayQueue_, [&] { display.reset(); });
    return resized;
}

void KavriVirtualDisplay::invalidate() {
    // Without a queue, no display or timer was ever made.
    if (!displayQueue_) return;
    std::shared_ptr<VirtualDisplayObject> display;
    TimerHandle timer;
    {
        std::lock_guard guard(lock_);
        // Taking the fields out under the lock means a second or concurrent call finds nothing
        // left to release. The cancel and the queue wait follow after unlocking, so displayID() is
        // not blocked by them.
        display = std::move(virtualDisplay_);
        virtualDisplay_.reset();
        displayID_ = 0;
        timer = std::move(modeTimer_);
        modeTimer_.reset();
    }
    if (timer) timer->cancel();
    if (display) runOn(displayQueue_, [&] { display.reset(); });
}

}  // namespace kavri
