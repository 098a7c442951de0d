#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.hpp"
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

// The display facilities the system code calls. May be used from any thread.
class DisplaySystem {
public:
    // The process's displays.
    static DisplaySystem& current();

    virtual ~DisplaySystem() = default;

    virtual std::vector<DisplayID> activeDisplayList() const = 0;
    virtual DisplayID mainDisplayID() const = 0;
    virtual Rect displayBounds(DisplayID display) const = 0;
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
