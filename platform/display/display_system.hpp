#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.hpp"
#include "core/queue.hpp"
#include "platform/display/loaded_library.hpp"

namespace kavri {

using DisplayID = std::uint32_t;

// An entry of the hardware registry.
class RegistryEntry {
public:
    virtual ~RegistryEntry() = default;
    // The named property when it is text; none when absent or of another type.
    virtual std::optional<std::string> textProperty(std::string_view name) const = 0;
};

// The audio-video service object of an external display; opaque to its users.
class AVService {
public:
    virtual ~AVService() = default;
};

// Signatures of the private functions looked up by name. A status of 0 is success.
using CanChangeBrightnessFunction = bool(DisplayID display);
using GetBrightnessFunction = std::int32_t(DisplayID display, float* level);
using SetBrightnessFunction = std::int32_t(DisplayID display, float level);
using AVServiceCreateFunction = std::shared_ptr<AVService>(const RegistryEntry& service);
using AVServiceI2CFunction = std::int32_t(AVService& service, std::uint32_t chipAddress, std::uint32_t offset,
                                          std::uint8_t* buffer, std::uint32_t length);

// One mode of a display as the display system lists it. Modes compare by identity.
struct DisplayMode {
    std::uint64_t pixelWidth = 0;
    std::uint64_t pixelHeight = 0;
    std::uint64_t width = 0;   // points
    std::uint64_t height = 0;  // points
    double refreshRate = 0;
    // A scaled mode listed only when duplicate low-resolution modes are asked for.
    bool duplicateLowResolution = false;
};
using DisplayModeRef = std::shared_ptr<const DisplayMode>;

// An open display configuration transaction; changes take effect only when it completes.
class DisplayConfiguration {
public:
    // Keeps a completed change for the life of the program only.
    static constexpr std::uint32_t forAppOnly = 0;

    virtual ~DisplayConfiguration() = default;
    virtual std::int32_t configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) = 0;
    virtual std::int32_t complete(std::uint32_t option) = 0;
    virtual void cancel() = 0;
};

class VirtualDisplayClasses;

// The display facilities the system code calls. May be used from any thread.
class DisplaySystem {
public:
    // The process's displays.
    static DisplaySystem& current();

    virtual ~DisplaySystem() = default;

    virtual std::vector<DisplayID> activeDisplayList() const = 0;
    // Every display connected, drawable or not; none when the list cannot be read.
    virtual std::optional<std::vector<DisplayID>> onlineDisplayList() const = 0;
    virtual DisplayID mainDisplayID() const = 0;
    virtual Rect displayBounds(DisplayID display) const = 0;
    virtual bool isActive(DisplayID display) const = 0;
    virtual bool isAsleep(DisplayID display) const = 0;
    virtual bool isInMirrorSet(DisplayID display) const = 0;

    // Null when no transaction can be begun.
    virtual std::unique_ptr<DisplayConfiguration> beginConfiguration() = 0;

    virtual std::vector<DisplayModeRef> copyAllDisplayModes(DisplayID display, bool duplicateLowResolution) const = 0;
    virtual DisplayModeRef copyDisplayMode(DisplayID display) const = 0;
    virtual std::int32_t setDisplayMode(DisplayID display, const DisplayModeRef& mode) = 0;

    // The private virtual-display classes of the object runtime.
    virtual VirtualDisplayClasses& virtualDisplayClasses() = 0;
    // A new serial queue of the dispatch library with the given label.
    virtual std::shared_ptr<Queue> makeSerialQueue(std::string label) = 0;
    // Seconds of system uptime, the clock that `pause` advances.
    virtual double uptime() const = 0;
    // Each channel runs from its minimum to its maximum with the given gamma.
    virtual std::int32_t setDisplayTransferByFormula(DisplayID display, float redMin, float redMax, float redGamma,
                                                     float greenMin, float greenMax, float greenGamma, float blueMin,
                                                     float blueMax, float blueGamma) = 0;

    // Opens a system library with its symbols resolved at once; null when it does not open.
    virtual std::shared_ptr<LoadedLibrary> openLibrary(std::string_view path) = 0;
    // The registry services of a class, in the registry's order; none when the lookup fails.
    virtual std::optional<std::vector<std::shared_ptr<RegistryEntry>>> matchingServices(
        std::string_view className) = 0;
    // Waits for a device to answer.
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace kavri
