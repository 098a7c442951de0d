/*
 * Answers the display system's calls from settings and records held in one process-wide object,
 * touching no hardware. A brightness change on an external display runs through matchingServices,
 * createAVService and the I2C functions found in the opened library, with an index into external_
 * carried from registry entry to service to transfer. A luminance read takes two steps: a request
 * write marks the reply as pending, and the following read builds it and clears the mark. State is
 * guarded by one non-recursive mutex, so a method that holds it must not call another that locks.
 */
#include "platform/display/simulated_displays.hpp"

#include <algorithm>
#include <atomic>

namespace kavri {
namespace {

// The value does not fit a signed 32-bit integer, so the cast makes it negative. Callers need only
// see that it is not 0.
constexpr std::int32_t failure = static_cast<std::int32_t>(0xE00002BC);  // a general I/O error
constexpr std::uint8_t hostAddress = 0x51;
// Equals 0x37, the chip address checked below, shifted left by one bit. It enters the checksums
// and is the first byte of a reply.
constexpr std::uint8_t displayAddress = 0x6E;
constexpr std::uint8_t luminance = 0x10;

class SimulatedLibrary final : public LoadedLibrary {
public:
    // Each value must hold a std::function of the exact signature asked for, because find casts to
    // that type and returns empty on a mismatch.
    std::map<std::string, std::any, std::less<>> symbols;

protected:
    const std::any* lookup(std::string_view name) const override {
        const auto found = symbols.find(name);
        // Points into the map, so it is valid while the library lives and the symbol stays. find
        // copies the function out, and that copy can outlive the library.
        return found == symbols.end() ? nullptr : &found->second;
    }
};

class SimulatedRegistryEntry final : public RegistryEntry {
public:
    SimulatedRegistryEntry(std::size_t index, std::optional<std::string> location)
        : index(index), location_(std::move(location)) {}

    std::optional<std::string> textProperty(std::string_view name) const override {
        return name == "Location" ? location_ : std::nullopt;
    }

    // Position in external_ when the entry was made. It is not updated if the list is replaced
    // later.
    const std::size_t index;

private:
    std::optional<std::string> location_;
};

class SimulatedAVService final : public AVService {
public:
    // The constructor and destructor keep the live count balanced without taking the displays'
    // mutex, so a service may be released on any thread.
    SimulatedAVService(std::size_t index, std::shared_ptr<std::atomic<int>> live) : index(index), live_(std::move(live)) {
        ++*live_;
    }
    ~SimulatedAVService() override { --*live_; }

    const std::size_t index;

private:
    // Shared ownership keeps the counter alive for a service destroyed after the static in
    // liveCounter is gone.
    std::shared_ptr<std::atomic<int>> live_;
};

// One count for the whole process. reset leaves it alone, so a service still held from before a
// reset is still counted.
std::shared_ptr<std::atomic<int>> liveCounter() {
    static const auto counter = std::make_shared<std::atomic<int>>(0);
    return counter;
}

}  // namespace

DisplaySystem& DisplaySystem::current() { return SimulatedDisplays::shared(); }

SimulatedDisplays& SimulatedDisplays::shared() {
    static SimulatedDisplays displays;
    return displays;
}

// classes_ is declared last, so the other members already exist when makeClasses receives this
// object.
SimulatedDisplays::SimulatedDisplays() : classes_(makeClasses(*this)) { reset(); }

// Leaves uptime_, classes_ and the live service count as they were. The clock therefore continues
// across resets while the paused total returns to zero.
void SimulatedDisplays::reset() {
    std::lock_guard lock(mutex_);
    displays_ = {Display{1, Rect{{0, 0}, {1920, 1080}}, true}};
    mainDisplay_ = 1;
    modes_.clear();
    giveDefaultModes();
    onlineFails_ = beginFails_ = completeFails_ = false;
    completed_ = 0;
    modeSwitches_ = 0;
    virtualBehaviour_ = VirtualDisplayBehaviour{};
    virtualRecords_.clear();
    classLookups_ = 0;
    nextVirtualID_ = 100;
    queueFactory_ = nullptr;
    queueLabels_.clear();
    services_ = DisplayServices{};
    ioKit_ = hasCreate_ = hasWriteI2C_ = hasReadI2C_ = true;
    registryFails_ = false;
    external_.clear();
    replyPending_.clear();
    transfers_.clear();
    formulas_.clear();
    paused_ = std::chrono::milliseconds{0};
}

void SimulatedDisplays::setDisplays(std::vector<Display> displays, DisplayID mainDisplay) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
    mainDisplay_ = mainDisplay;
    // Old modes must go first, because giveDefaultModes skips a display that already has some and
    // a reused ID would keep its former modes.
    modes_.clear();
    giveDefaultModes();
}

// Replaces the level and the recorded setCalls too. Which functions exist is decided when the
// library is opened, but functions already handed out read the new level, status and display.
void SimulatedDisplays::setDisplayServices(DisplayServices services) {
    std::lock_guard lock(mutex_);
    services_ = std::move(services);
}

// Takes effect at the next openLibrary; a library opened earlier keeps the functions it was given.
void SimulatedDisplays::setIOKit(bool present, bool hasCreate, bool hasWriteI2C, bool hasReadI2C) {
    std::lock_guard lock(mutex_);
    ioKit_ = present;
    hasCreate_ = hasCreate;
    hasWriteI2C_ = hasWriteI2C;
    hasReadI2C_ = hasReadI2C;
}

void SimulatedDisplays::setRegistryLookupFails(bool fails) {
    std::lock_guard lock(mutex_);
    registryFails_ = fails;
}

void SimulatedDisplays::setExternalDisplays(std::vector<ExternalDisplay> displays) {
    std::lock_guard lock(mutex_);
    external_ = std::move(displays);
    // Keeps one flag per external display, as writeI2C and readI2C use the same index for both
    // lists. Requests still awaiting a reply are dropped.
    replyPending_.assign(external_.size(), false);
}

SimulatedDisplays::DisplayServices SimulatedDisplays::displayServices() const {
    std::lock_guard lock(mutex_);
    return services_;
}

std::vector<SimulatedDisplays::ExternalDisplay> SimulatedDisplays::externalDisplays() const {
    std::lock_guard lock(mutex_);
    return external_;
}

// A copy of the log in call order. It includes transfers made to fail by the failure counts, but
// not calls rejected for a bad service or buffer.
std::vector<SimulatedDisplays::I2CTransfer> SimulatedDisplays::i2cTransfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::optional<SimulatedDisplays::TransferFormula> SimulatedDisplays::transferFormula(DisplayID display) const {
    std::lock_guard lock(mutex_);
    const auto found = formulas_.find(display);
    if (found == formulas_.end()) return std::nullopt;
    return found->second;
}

std::chrono::milliseconds SimulatedDisplays::pausedFor() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

int SimulatedDisplays::liveAVServices() const { return liveCounter()->load(); }

std::vector<DisplayID> SimulatedDisplays::activeDisplayList() const {
    std::lock_guard lock(mutex_);
    std::vector<DisplayID> ids;
    for (const auto& display : displays_) {
        // A sleeping display is still listed as long as it is online and active.
        if (display.online && display.active) ids.push_back(display.id);
    }
    return ids;
}

DisplayID SimulatedDisplays::mainDisplayID() const {
    std::lock_guard lock(mutex_);
    return mainDisplay_;
}

Rect SimulatedDisplays::displayBounds(DisplayID display) const {
    std::lock_guard lock(mutex_);
    for (const auto& candidate : displays_) {
        if (candidate.id == display) return candidate.bounds;
    }
    return Rect{};
}

std::int32_t SimulatedDisplays::setDisplayTransferByFormula(DisplayID display, float redMin, float redMax,
                                                            float redGamma, float greenMin, float greenMax,
                                                            float greenGamma, float blueMin, float blueMax,
                                                            float blueGamma) {
    std::lock_guard lock(mutex_);
    const bool known = std::any_of(displays_.begin(), displays_.end(), [&](const auto& d) { return d.id == display; });
    // An unknown display records nothing. A known one keeps just its latest formula.
    if (!known) return failure;
    formulas_[display] = {redMin, redMax, redGamma, greenMin, greenMax, greenGamma, blueMin, blueMax, blueGamma};
    return 0;
}

// The functions below capture `this`: the simulated Mac lives as long as the process.
std::shared_ptr<LoadedLibrary> SimulatedDisplays::openLibrary(std::string_view path) {
    std::lock_guard lock(mutex_);
    auto library = std::make_shared<SimulatedLibrary>();
    if (path == displayServicesPath && services_.present) {
        if (services_.hasCanChange) {
            // The lambda takes the mutex when it is called, not while it is stored here, so
            // building the library under the lock does not deadlock.
            library->symbols["DisplayServicesCanChangeBrightness"] =
                std::function<CanChangeBrightnessFunction>([this](DisplayID d) { return canChange(d); });
        }
        if (services_.hasGet) {
            library->symbols["DisplayServicesGetBrightness"] = std::function<GetBrightnessFunction>(
                [this](DisplayID d, float* level) { return getBrightness(d, level); });
        }
        if (services_.hasSet) {
            library->symbols["DisplayServicesSetBrightness"] = std::function<SetBrightnessFunction>(
                [this](DisplayID d, float level) { return setBrightness(d, level); });
        }
        return library;
    }
    if (path == ioKitPath && ioKit_) {
        if (hasCreate_) {
            library->symbols["IOAVServiceCreateWithService"] = std::function<AVServiceCreateFunction>(
                [this](const RegistryEntry& entry) { return createAVService(entry); });
        }
        if (hasWriteI2C_) {
            library->symbols["IOAVServiceWriteI2C"] = std::function<AVServiceI2CFunction>(
                [this](AVService& service, std::uint32_t chip, std::uint32_t offset, std::uint8_t* buffer,
                       std::uint32_t length) { return writeI2C(service, chip, offset, buffer, length); });
        }
        if (hasReadI2C_) {
            library->symbols["IOAVServiceReadI2C"] = std::function<AVServiceI2CFunction>(
                [this](AVService& service, std::uint32_t chip, std::uint32_t offset, std::uint8_t* buffer,
                       std::uint32_t length) { return readI2C(service, chip, offset, buffer, length); });
        }
        return library;
    }
    return nullptr;
}

std::optional<std::vector<std::shared_ptr<RegistryEntry>>> SimulatedDisplays::matchingServices(
    std::string_view className) {
    std::lock_guard lock(mutex_);
    // A failed lookup gives none, whereas an unknown class gives an empty list, so callers can
    // tell the two apart.
    if (registryFails_) return std::nullopt;
    std::vector<std::shared_ptr<RegistryEntry>> entries;
    if (className != avServiceClass) return entries;
    for (std::size_t i = 0; i < external_.size(); ++i) {
        entries.push_back(std::make_shared<SimulatedRegistryEntry>(i, external_[i].location));
    }
    return entries;
}

// Returns without waiting. A pause of 50 ms adds 50 ms to paused_ and 0.05 s to uptime_, so
// timeouts can be tested at once.
void SimulatedDisplays::pause(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    paused_ += duration;
    uptime_ += std::chrono::duration<double>(duration).count();
}

double SimulatedDisplays::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

bool SimulatedDisplays::canChange(DisplayID display) const {
    std::lock_guard lock(mutex_);
    return display == services_.builtInDisplay;
}

std::int32_t SimulatedDisplays::getBrightness(DisplayID display, float* level) const {
    std::lock_guard lock(mutex_);
    // On each failure path the caller's level is left unwritten. A wrong display or null pointer
    // is reported before the configured getStatus.
    if (level == nullptr || display != services_.builtInDisplay) return failure;
    if (services_.getStatus != 0) return services_.getStatus;
    *level = services_.level;
    return 0;
}

std::int32_t SimulatedDisplays::setBrightness(DisplayID display, float level) {
    std::lock_guard lock(mutex_);
    // Recorded before the display is checked, so refused calls appear in setCalls as well.
    services_.setCalls.push_back(level);
    if (display != services_.builtInDisplay) return failure;
    services_.level = level;
    return 0;
}

std::shared_ptr<AVService> SimulatedDisplays::createAVService(const RegistryEntry& entry) {
    const auto* simulated = dynamic_cast<const SimulatedRegistryEntry*>(&entry);
    std::lock_guard lock(mutex_);
    // An entry of another implementation, or one whose index is past the end of the present list,
    // gives null just like a display that is not creatable.
    if (simulated == nullptr || simulated->index >= external_.size() || !external_[simulated->index].creatable) {
        return nullptr;
    }
    return std::make_shared<SimulatedAVService>(simulated->index, liveCounter());
}

std::int32_t SimulatedDisplays::writeI2C(AVService& service, std::uint32_t chipAddress, std::uint32_t offset,
                                         const std::uint8_t* buffer, std::uint32_t length) {
    const auto* simulated = dynamic_cast<const SimulatedAVService*>(&service);
    std::lock_guard lock(mutex_);
    // The index is checked on each call because the list may have been replaced since the service
    // was made. If it is still in range, the service reaches whichever display now has that index.
    if (simulated == nullptr || simulated->index >= external_.size() || (buffer == nullptr && length > 0)) {
        return failure;
    }
    const std::size_t index = simulated->index;
    std::vector<std::uint8_t> bytes(buffer, buffer + length);
    // Logged before the failure count is applied, so each attempt of a retrying caller is visible.
    transfers_.push_back({index, true, chipAddress, offset, bytes});
    auto& display = external_[index];
    if (display.failingWrites > 0) {
        --display.failingWrites;
        return failure;
    }
    // Writes to other addresses succeed and are logged but change nothing.
    if (chipAddress != 0x37 || offset != hostAddress) return 0;
    // The last byte is the XOR of the two addresses and the bytes before it: 0x6E ^ 0x51 ^ 0x82 ^
    // 0x01 ^ 0x10 = 0xAC.
    const std::vector<std::uint8_t> getRequest{0x82, 0x01, luminance, 0xAC};
    if (bytes == getRequest) replyPending_[index] = true;
    if (bytes.size() == 6 && bytes[0] == 0x84 && bytes[1] == 0x03 && bytes[2] == luminance) {
        // Setting 75 takes 84 03 10 00 4B E3 in hex, where E3 is the XOR of both addresses and the
        // first five bytes. With a wrong check byte the write still returns 0, but current keeps
        // its value.
        std::uint8_t check = displayAddress ^ hostAddress;
        for (std::size_t i = 0; i < 5; ++i) check ^= bytes[i];
        if (check == bytes[5]) display.current = static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4]);
    }
    return 0;
}

std::int32_t SimulatedDisplays::readI2C(AVService& service, std::uint32_t chipAddress, std::uint32_t offset,
                                        std::uint8_t* buffer, std::uint32_t length) {
    const auto* simulated = dynamic_cast<const SimulatedAVService*>(&service);
    std::lock_guard lock(mutex_);
    if (simulated == nullptr || simulated->index >= external_.size() || (buffer == nullptr && length > 0)) {
        return failure;
    }
    const std::size_t index = simulated->index;
    auto& display = external_[index];
    // A failed read leaves the pending mark set, so the caller can read again without repeating
    // the request.
    if (display.failingReads > 0) {
        --display.failingReads;
        transfers_.push_back({index, false, chipAddress, offset, {}});
        return failure;
    }
    std::vector<std::uint8_t> reply;
    // A configured reply is returned at whatever address is read, with or without a request, and
    // stays in place for later reads.
    if (display.reply) {
        reply = *display.reply;
    } else if (replyPending_[index] && chipAddress == 0x37 && offset == hostAddress) {
        reply = {displayAddress,
                 0x88,
                 0x02,
                 0x00,
                 luminance,
                 0x00,
                 static_cast<std::uint8_t>(display.maximum >> 8),
                 static_cast<std::uint8_t>(display.maximum & 0xFF),
                 static_cast<std::uint8_t>(display.current >> 8),
                 static_cast<std::uint8_t>(display.current & 0xFF)};
        // The reply's check starts from 0x50 instead of the two addresses. With maximum 100 and
        // current 50 the ten bytes end in 00 64 00 32 and the check is 0xF2.
        std::uint8_t check = 0x50;
        for (auto byte : reply) check ^= byte;
        reply.push_back(check);
    }
    // Each request yields one reply. A successful read at another address uses it up too.
    replyPending_[index] = false;
    // Cuts the reply or pads it with zeros to the length asked for. A read with no request pending
    // therefore succeeds with zeros, and callers must check the content, not just the status.
    reply.resize(length, 0);
    std::copy(reply.begin(), reply.end(), buffer);
    transfers_.push_back({index, false, chipAddress, offset, reply});
    return 0;
}

}  // namespace kavri
