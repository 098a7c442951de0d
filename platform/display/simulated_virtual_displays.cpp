// The simulated Mac's arrangement transactions, display modes and private virtual-display
// classes.
#include <algorithm>
#include <cmath>

#include "core/asio_queue.hpp"
#include "platform/display/simulated_displays.hpp"

namespace kavri {
namespace {

// The value is too large for a signed 32-bit integer, so the cast turns it into a negative one. It
// reports failures switched on by a test setting, while illegalArgument reports a bad display,
// mode or finished transaction.
constexpr std::int32_t failure = static_cast<std::int32_t>(0xE00002BC);
constexpr std::int32_t illegalArgument = 1001;  // the display system's "illegal argument"

using ModeList = std::vector<std::tuple<std::uint32_t, std::uint32_t, double>>;

// The transparent comparator lets classNamed search with a string_view without building a string.
// "setSerialNumber:" is absent because SimulatedClass answers it from its own optional signature.
const std::map<std::string, std::vector<std::string>, std::less<>>& classSelectors() {
    static const std::map<std::string, std::vector<std::string>, std::less<>> selectors = {
        {"CGVirtualDisplayDescriptor",
         {"setName:", "setVendorID:", "setProductID:", "setSerialNum:", "setSizeInMillimeters:", "setMaxPixelsWide:",
          "setMaxPixelsHigh:", "setQueue:", "setRedPrimary:", "setGreenPrimary:", "setBluePrimary:",
          "setWhitePoint:"}},
        {"CGVirtualDisplay", {"initWithDescriptor:", "applySettings:", "displayID"}},
        {"CGVirtualDisplayMode", {"initWithWidth:height:refreshRate:"}},
        {"CGVirtualDisplaySettings", {"setModes:", "setHiDPI:"}},
    };
    return selectors;
}

class SimulatedClass final : public RuntimeClass {
public:
    SimulatedClass(std::set<std::string> selectors, std::optional<MethodSignature> serialNumber)
        : selectors_(std::move(selectors)), serialNumber_(std::move(serialNumber)) {}

    // Each colon adds one argument to the two every method has:
    // "initWithWidth:height:refreshRate:" gives 5, while "displayID" stays at 2. Added arguments
    // are typed "@" and the result stays "v" whatever the method, so only the count follows from
    // the selector.
    std::optional<MethodSignature> instanceMethod(std::string_view selector) const override {
        // This comes before the set lookup, so the configured signature, or its absence, decides
        // alone and a list of missing selectors has no effect on it.
        if (selector == "setSerialNumber:") return serialNumber_;
        if (!selectors_.count(std::string(selector))) return std::nullopt;
        MethodSignature signature;
        for (char c : selector) {
            if (c == ':') {
                ++signature.arguments;
                signature.argumentTypes.emplace_back("@");
            }
        }
        return signature;
    }

private:
    std::set<std::string> selectors_;
    std::optional<MethodSignature> serialNumber_;
};

// Collects the messages sent to a descriptor into the record that later becomes the display's own,
// so a test can read back both the values and the order of the calls.
class SimulatedDescriptor final : public VirtualDisplayDescriptor {
public:
    SimulatedDisplays::VirtualDisplayRecord record;
    std::shared_ptr<Queue> queue;

    // The comma expression logs the selector first and then stores the value. Setting a property
    // twice keeps the last value but leaves two entries in descriptorCalls.
    void setName(std::string name) override { call("setName:"), record.name = std::move(name); }
    void setVendorID(std::uint32_t v) override { call("setVendorID:"), record.vendorID = v; }
    void setProductID(std::uint32_t v) override { call("setProductID:"), record.productID = v; }
    void setSerialNum(std::uint32_t v) override { call("setSerialNum:"), record.serialNum = v; }
    void setSerialNumber(std::uint32_t v) override { call("setSerialNumber:"), record.serialNumber = v; }
    void setSizeInMillimeters(Size size) override { call("setSizeInMillimeters:"), record.millimeters = size; }
    void setMaxPixelsWide(std::uint32_t v) override { call("setMaxPixelsWide:"), record.maxPixelsWide = v; }
    void setMaxPixelsHigh(std::uint32_t v) override { call("setMaxPixelsHigh:"), record.maxPixelsHigh = v; }
    void setQueue(std::shared_ptr<Queue> q) override {
        call("setQueue:");
        queue = std::move(q);
        // The member is tested because q is empty after the move. The record keeps only this flag,
        // and makeDisplay passes the queue itself to the display.
        record.hasQueue = queue != nullptr;
    }
    void setRedPrimary(Point p) override { call("setRedPrimary:"), record.red = p; }
    void setGreenPrimary(Point p) override { call("setGreenPrimary:"), record.green = p; }
    void setBluePrimary(Point p) override { call("setBluePrimary:"), record.blue = p; }
    void setWhitePoint(Point p) override { call("setWhitePoint:"), record.white = p; }

private:
    void call(const char* selector) { record.descriptorCalls.emplace_back(selector); }
};

class SimulatedMode final : public VirtualDisplayModeObject {
public:
    SimulatedMode(std::uint32_t w, std::uint32_t h, double rate) : width(w), height(h), refreshRate(rate) {}
    const std::uint32_t width, height;
    const double refreshRate;
};

class SimulatedSettings final : public VirtualDisplaySettings {
public:
    ModeList modes;
    std::uint32_t hiDPI = 0;

    // Replaces the earlier list and copies the numbers out, so the mode objects need not outlive
    // this call. Null entries and objects of another class fail the cast and are dropped; if none
    // remain, applying the settings fails.
    void setModes(std::vector<std::shared_ptr<VirtualDisplayModeObject>> list) override {
        modes.clear();
        for (const auto& mode : list) {
            if (const auto* simulated = dynamic_cast<const SimulatedMode*>(mode.get()))
                modes.emplace_back(simulated->width, simulated->height, simulated->refreshRate);
        }
    }
    void setHiDPI(std::uint32_t value) override { hiDPI = value; }
};

// Pixel size comes first, then size in points. A doubled 1920x1080 mode is therefore passed as
// 3840, 2160, 1920, 1080 with duplicate set.
DisplayModeRef modeOf(std::uint64_t pixelWidth, std::uint64_t pixelHeight, std::uint64_t width, std::uint64_t height,
                      double rate, bool duplicate) {
    return std::make_shared<const DisplayMode>(DisplayMode{pixelWidth, pixelHeight, width, height, rate, duplicate});
}

}  // namespace

// Destroying the object removes its display from the simulated Mac.
class SimulatedDisplays::VirtualDisplay final : public VirtualDisplayObject {
public:
    VirtualDisplay(SimulatedDisplays& owner, DisplayID id, std::shared_ptr<Queue> queue)
        : owner_(owner), id_(id), queue_(std::move(queue)) {}
    // The queue check runs in the destroying thread, so the record shows whether the last
    // reference was dropped on the display's queue. With no queue it records false. The owner must
    // still exist at this point, as it is held by reference.
    ~VirtualDisplay() override { owner_.removeVirtualDisplay(id_, queue_ && queue_->callerIsOnQueue()); }

    // Settings of another implementation are refused here, before the owner's state is touched.
    bool applySettings(const VirtualDisplaySettings& settings) override {
        const auto* simulated = dynamic_cast<const SimulatedSettings*>(&settings);
        return simulated && owner_.applyVirtualSettings(id_, simulated->modes, simulated->hiDPI);
    }
    std::uint32_t displayID() const override {
        std::lock_guard lock(owner_.mutex_);
        // Only the reported number becomes 0; id_ keeps the real one, so applying settings and
        // removal still reach the right display.
        return owner_.virtualBehaviour_.zeroDisplayID ? 0 : id_;
    }

private:
    SimulatedDisplays& owner_;
    const DisplayID id_;
    const std::shared_ptr<Queue> queue_;
};

class SimulatedDisplays::Classes final : public VirtualDisplayClasses {
public:
    explicit Classes(SimulatedDisplays& owner) : owner_(owner) {}

    std::shared_ptr<const RuntimeClass> classNamed(std::string_view name) const override {
        std::lock_guard lock(owner_.mutex_);
        // Counted before the name is checked, so lookups of unknown or missing classes count too.
        ++owner_.classLookups_;
        const auto& behaviour = owner_.virtualBehaviour_;
        const auto found = classSelectors().find(name);
        if (found == classSelectors().end() || behaviour.missingClasses.count(std::string(name))) return nullptr;
        std::set<std::string> selectors;
        for (const auto& selector : found->second) {
            // A selector is hidden by its class and name joined with a dot, for example
            // "CGVirtualDisplaySettings.setHiDPI:". The same selector on another class is
            // unaffected.
            if (!behaviour.missingSelectors.count(found->first + "." + selector)) selectors.insert(selector);
        }
        // Only the descriptor class can answer "setSerialNumber:"; the other classes get none,
        // whatever the behaviour says.
        const bool descriptor = found->first == "CGVirtualDisplayDescriptor";
        return std::make_shared<SimulatedClass>(std::move(selectors),
                                                descriptor ? behaviour.serialNumberMethod : std::nullopt);
    }

    std::shared_ptr<VirtualDisplayDescriptor> makeDescriptor() override {
        return std::make_shared<SimulatedDescriptor>();
    }

    // The descriptor's record is copied, so changing the descriptor afterwards does not alter the
    // display. The new display has an id and a record but is not in the display list until
    // settings are applied.
    std::shared_ptr<VirtualDisplayObject> makeDisplay(const VirtualDisplayDescriptor& descriptor) override {
        const auto* simulated = dynamic_cast<const SimulatedDescriptor*>(&descriptor);
        {
            // The inner scope releases the mutex before addVirtualDisplay, which locks it again
            // itself.
            std::lock_guard lock(owner_.mutex_);
            if (!simulated || owner_.virtualBehaviour_.displayRefused) return nullptr;
        }
        const DisplayID id = owner_.addVirtualDisplay(simulated->record);
        return std::make_shared<VirtualDisplay>(owner_, id, simulated->queue);
    }

    std::shared_ptr<VirtualDisplayModeObject> makeMode(std::uint32_t width, std::uint32_t height,
                                                       double refreshRate) override {
        std::lock_guard lock(owner_.mutex_);
        if (owner_.virtualBehaviour_.modeRefused) return nullptr;
        return std::make_shared<SimulatedMode>(width, height, refreshRate);
    }

    std::shared_ptr<VirtualDisplaySettings> makeSettings() override { return std::make_shared<SimulatedSettings>(); }

private:
    SimulatedDisplays& owner_;
};

// Stages new origins and hands them to the owner in one step on completion. Until then no display
// moves, and once completed or cancelled the object accepts nothing more.
class SimulatedDisplays::Configuration final : public DisplayConfiguration {
public:
    explicit Configuration(SimulatedDisplays& owner) : owner_(owner) {}

    std::int32_t configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) override {
        std::lock_guard lock(owner_.mutex_);
        if (done_ || !owner_.find(display)) return illegalArgument;
        // Repeated entries for one display are kept and applied in order, so the last origin wins.
        origins_.emplace_back(display, Point{static_cast<double>(x), static_cast<double>(y)});
        return 0;
    }
    std::int32_t complete(std::uint32_t) override {
        if (done_) return illegalArgument;
        // Set before the failure check, so a completion that fails also uses up the transaction
        // and a second attempt gets illegalArgument.
        done_ = true;
        {
            // This lock ends before completeConfiguration, which takes the same mutex. On failure
            // the staged origins are never applied.
            std::lock_guard lock(owner_.mutex_);
            if (owner_.completeFails_) return failure;
        }
        owner_.completeConfiguration(origins_);
        return 0;
    }
    // The staged origins remain in the vector, but complete now refuses, so they can't take
    // effect.
    void cancel() override { done_ = true; }

private:
    SimulatedDisplays& owner_;
    std::vector<std::pair<DisplayID, Point>> origins_;
    bool done_ = false;
};

std::shared_ptr<SimulatedDisplays::Classes> SimulatedDisplays::makeClasses(SimulatedDisplays& owner) {
    return std::make_shared<Classes>(owner);
}

SimulatedDisplays::~SimulatedDisplays() = default;

// Takes no lock; the caller holds mutex_. Records outlive their displays, so the id of a released
// virtual display still answers true.
bool SimulatedDisplays::isVirtual(DisplayID display) const {
    return std::any_of(virtualRecords_.begin(), virtualRecords_.end(), [&](const auto& r) { return r.id == display; });
}

// Takes no lock; the caller holds mutex_. The pointer leads into displays_, so it must not be kept
// after unlocking or across an insertion or removal there.
SimulatedDisplays::Display* SimulatedDisplays::find(DisplayID display) {
    for (auto& candidate : displays_) {
        if (candidate.id == display) return &candidate;
    }
    return nullptr;
}

const SimulatedDisplays::Display* SimulatedDisplays::find(DisplayID display) const {
    // The cast lets both overloads share one search; the non-const version changes nothing itself.
    return const_cast<SimulatedDisplays*>(this)->find(display);
}

// Gives each display without modes a single 60 Hz mode the size of its bounds and makes it
// current. Displays that already have modes are left alone. Takes no lock itself.
void SimulatedDisplays::giveDefaultModes() {
    for (const auto& display : displays_) {
        auto& modes = modes_[display.id];
        if (!modes.list.empty()) continue;
        // Clamping comes before the conversion because turning a negative double into an unsigned
        // integer is undefined. Fractions are cut off, so a width of 1440.5 becomes 1440.
        const auto w = static_cast<std::uint64_t>(std::max(0.0, display.bounds.size.width));
        const auto h = static_cast<std::uint64_t>(std::max(0.0, display.bounds.size.height));
        modes.list = {modeOf(w, h, w, h, 60, false)};
        modes.current = modes.list.front();
    }
}

std::vector<SimulatedDisplays::Display> SimulatedDisplays::displays() const {
    std::lock_guard lock(mutex_);
    return displays_;
}

void SimulatedDisplays::setMainDisplay(DisplayID display) {
    std::lock_guard lock(mutex_);
    mainDisplay_ = display;
}

// Moves the display outside any transaction: the main display and the count of completed
// configurations stay as they are. An unknown id is ignored.
void SimulatedDisplays::moveDisplay(DisplayID display, Point origin) {
    std::lock_guard lock(mutex_);
    if (auto* found = find(display)) found->bounds.origin = origin;
}

void SimulatedDisplays::setAsleep(DisplayID display, bool asleep) {
    std::lock_guard lock(mutex_);
    if (auto* found = find(display)) found->asleep = asleep;
}

void SimulatedDisplays::setActive(DisplayID display, bool active) {
    std::lock_guard lock(mutex_);
    if (auto* found = find(display)) found->active = active;
}

void SimulatedDisplays::setOnlineListFails(bool fails) {
    std::lock_guard lock(mutex_);
    onlineFails_ = fails;
}

// The complete flag is read when a transaction completes, so it also affects one that has already
// begun.
void SimulatedDisplays::setConfigurationFails(bool begin, bool complete) {
    std::lock_guard lock(mutex_);
    beginFails_ = begin;
    completeFails_ = complete;
}

int SimulatedDisplays::completedConfigurations() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

int SimulatedDisplays::modeSwitches() const {
    std::lock_guard lock(mutex_);
    return modeSwitches_;
}

// Makes new mode objects, so references listed earlier no longer match in setDisplayMode. An index
// past the end, or an empty list, leaves no current mode. A pending listing delay is kept.
void SimulatedDisplays::setModes(DisplayID display, std::vector<DisplayMode> modes, std::size_t current) {
    std::lock_guard lock(mutex_);
    auto& entry = modes_[display];
    entry.list.clear();
    for (const auto& mode : modes) entry.list.push_back(std::make_shared<const DisplayMode>(mode));
    entry.current = current < entry.list.size() ? entry.list[current] : nullptr;
}

void SimulatedDisplays::setVirtualDisplayBehaviour(VirtualDisplayBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    virtualBehaviour_ = std::move(behaviour);
}

// The copy includes released displays, whose records stay with live set to false.
std::vector<SimulatedDisplays::VirtualDisplayRecord> SimulatedDisplays::virtualDisplays() const {
    std::lock_guard lock(mutex_);
    return virtualRecords_;
}

int SimulatedDisplays::classLookups() const {
    std::lock_guard lock(mutex_);
    return classLookups_;
}

int SimulatedDisplays::liveVirtualDisplays() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(virtualRecords_.begin(), virtualRecords_.end(),
                                          [](const auto& record) { return record.live; }));
}

void SimulatedDisplays::setQueueFactory(std::function<std::shared_ptr<Queue>(std::string label)> factory) {
    std::lock_guard lock(mutex_);
    queueFactory_ = std::move(factory);
}

std::vector<std::string> SimulatedDisplays::queueLabels() const {
    std::lock_guard lock(mutex_);
    return queueLabels_;
}

// The label is recorded whichever way the queue is made. With no factory set, an AsioQueue is
// used.
std::shared_ptr<Queue> SimulatedDisplays::makeSerialQueue(std::string label) {
    std::function<std::shared_ptr<Queue>(std::string)> factory;
    {
        std::lock_guard lock(mutex_);
        queueLabels_.push_back(label);
        // Copied under the lock and called after it, so the factory may call back into this object
        // without blocking on its mutex.
        factory = queueFactory_;
    }
    if (factory) return factory(std::move(label));
    return std::make_shared<AsioQueue>(std::move(label));
}

// None means the query failed, while an empty list means that no display is online.
std::optional<std::vector<DisplayID>> SimulatedDisplays::onlineDisplayList() const {
    std::lock_guard lock(mutex_);
    if (onlineFails_) return std::nullopt;
    std::vector<DisplayID> ids;
    for (const auto& display : displays_) {
        if (display.online) ids.push_back(display.id);
    }
    return ids;
}

bool SimulatedDisplays::isActive(DisplayID display) const {
    std::lock_guard lock(mutex_);
    const auto* found = find(display);
    return found && found->online && found->active;
}

bool SimulatedDisplays::isAsleep(DisplayID display) const {
    std::lock_guard lock(mutex_);
    const auto* found = find(display);
    return found && found->asleep;
}

bool SimulatedDisplays::isInMirrorSet(DisplayID display) const {
    std::lock_guard lock(mutex_);
    const auto* found = find(display);
    return found && found->mirrored;
}

std::unique_ptr<DisplayConfiguration> SimulatedDisplays::beginConfiguration() {
    std::lock_guard lock(mutex_);
    if (beginFails_) return nullptr;
    return std::make_unique<Configuration>(*this);
}

// The display at (0, 0) becomes main, as on the Mac.
void SimulatedDisplays::completeConfiguration(const std::vector<std::pair<DisplayID, Point>>& origins) {
    std::lock_guard lock(mutex_);
    // Displays removed since their origin was staged are skipped without failing the transaction.
    for (const auto& [id, origin] : origins) {
        if (auto* display = find(id)) display->bounds.origin = origin;
    }
    // If several online displays sit at the origin, the last in the list becomes main; if none
    // does, the main display is unchanged. Moving A from (0, 0) to (-1920, 0) and B to (0, 0)
    // makes B main.
    for (const auto& display : displays_) {
        if (display.online && display.bounds.origin == Point{0, 0}) mainDisplay_ = display.id;
    }
    ++completed_;
}

std::vector<DisplayModeRef> SimulatedDisplays::copyAllDisplayModes(DisplayID display,
                                                                   bool duplicateLowResolution) const {
    std::lock_guard lock(mutex_);
    auto found = modes_.find(display);
    if (found == modes_.end() || !find(display)) return {};
    // The method is const, yet each listing must use up one step of the delay, hence the cast.
    auto& modes = const_cast<Modes&>(found->second);
    // Imitates modes that show up late: with a delay of 2 the first two calls return nothing and
    // the third returns the modes.
    if (modes.listingsBeforeShown > 0) {
        --modes.listingsBeforeShown;
        return {};
    }
    std::vector<DisplayModeRef> listed;
    for (const auto& mode : modes.list) {
        // The low-resolution forms are left out unless the caller asks for them.
        if (duplicateLowResolution || !mode->duplicateLowResolution) listed.push_back(mode);
    }
    return listed;
}

// Ignores the listing delay, so a display can have a current mode while its list still comes back
// empty. Null when the display is unknown or has no current mode.
DisplayModeRef SimulatedDisplays::copyDisplayMode(DisplayID display) const {
    std::lock_guard lock(mutex_);
    auto found = modes_.find(display);
    if (found == modes_.end() || !find(display)) return nullptr;
    return found->second.current;
}

std::int32_t SimulatedDisplays::setDisplayMode(DisplayID display, const DisplayModeRef& mode) {
    std::lock_guard lock(mutex_);
    auto found = modes_.find(display);
    auto* target = find(display);
    if (found == modes_.end() || !target || !mode) return illegalArgument;
    const auto& list = found->second.list;
    // Compares references, not contents: the mode must be an object from this display's present
    // list, and an equal copy is refused.
    if (std::find(list.begin(), list.end(), mode) == list.end()) return illegalArgument;
    // Comes after the argument checks, so a bad mode still gives illegalArgument when mode
    // switches are set to fail.
    if (virtualBehaviour_.setModeFails && isVirtual(display)) return failure;
    found->second.current = mode;
    // Takes one point off a virtual display's width, so a 1920-wide mode gives bounds of 1919 that
    // don't match the mode.
    const double narrower = virtualBehaviour_.boundsNarrower && isVirtual(display) ? 1 : 0;
    // Bounds use points, not pixels: a mode of 3840x2160 pixels at 1920x1080 points gives
    // 1920x1080. The origin stays.
    target->bounds.size = Size{static_cast<double>(mode->width) - narrower, static_cast<double>(mode->height)};
    ++modeSwitches_;
    return 0;
}

VirtualDisplayClasses& SimulatedDisplays::virtualDisplayClasses() { return *classes_; }

DisplayID SimulatedDisplays::addVirtualDisplay(VirtualDisplayRecord record) {
    std::lock_guard lock(mutex_);
    // The counter only moves forward here, so the id of a released display is not handed out
    // again.
    record.id = nextVirtualID_++;
    virtualRecords_.push_back(record);
    return record.id;
}

// A display joins the Mac when it first gets modes, beside the displays it has; it starts in
// the low-resolution form of its first mode.
bool SimulatedDisplays::applyVirtualSettings(DisplayID display, const ModeList& modes, std::uint32_t hiDPI) {
    std::lock_guard lock(mutex_);
    // Refusing an empty list here is what makes modes.front() and the choice of current mode below
    // valid.
    if (virtualBehaviour_.applyRefused || modes.empty()) return false;
    auto record = std::find_if(virtualRecords_.begin(), virtualRecords_.end(),
                               [&](const auto& r) { return r.id == display; });
    if (record == virtualRecords_.end() || !record->live) return false;
    // Each accepted call adds its list, so the record shows the whole history, while hiDPI holds
    // only the latest value.
    record->appliedModes.push_back(modes);
    record->hiDPI = hiDPI;

    auto& entry = modes_[display];
    entry.list.clear();
    for (const auto& [w, h, rate] : modes) {
        // With hiDPI, 1920x1080 yields 3840x2160 pixels at 1920x1080 points, followed by the plain
        // 1920x1080 form. The 64-bit factor keeps the doubling from wrapping for large 32-bit
        // sizes.
        if (hiDPI) entry.list.push_back(modeOf(2ull * w, 2ull * h, w, h, rate, true));
        entry.list.push_back(modeOf(w, h, w, h, rate, false));
    }
    // A countdown this long outlasts any realistic number of listings, so the modes stay hidden.
    // Each new application restarts the delay.
    if (virtualBehaviour_.modesNeverAppear) entry.listingsBeforeShown = 1 << 30;
    else entry.listingsBeforeShown = virtualBehaviour_.listingsBeforeModes;

    // Settings applied again replace the mode list but leave the display's position, size and
    // current mode as they were.
    if (!find(display)) {
        double right = 0;
        // Finds the rightmost edge, but never less than 0: neighbours ending at 1920 and 4480 put
        // the new display at (4480, 0).
        for (const auto& other : displays_) right = std::max(right, other.bounds.maxX());
        displays_.push_back(Display{display, Rect{{right, 0}, {static_cast<double>(std::get<0>(modes.front())),
                                                                static_cast<double>(std::get<1>(modes.front()))}}});
        // With hiDPI the doubled form is at index 0 and the plain form at 1; without it the plain
        // form is at 0.
        entry.current = entry.list[hiDPI ? 1 : 0];
    }
    return true;
}

// Keeps the record, marked as released, so tests can inspect it, and drops the display and its
// modes. A display that never got modes has nothing to drop. The main display is not chosen anew.
void SimulatedDisplays::removeVirtualDisplay(DisplayID display, bool onItsQueue) {
    std::lock_guard lock(mutex_);
    for (auto& record : virtualRecords_) {
        if (record.id != display) continue;
        record.live = false;
        record.releasedOnItsQueue = onItsQueue;
    }
    displays_.erase(std::remove_if(displays_.begin(), displays_.end(), [&](const auto& d) { return d.id == display; }),
                    displays_.end());
    modes_.erase(display);
}

}  // namespace kavri
