#pragma once

#include "core/uuid_text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

enum class DeviceKind { iPhone, iPad };

std::string_view toString(DeviceKind kind);
std::optional<DeviceKind> deviceKindFromString(std::string_view text);

// A device's identity, carried in its hello as "device-v1=<UUID>,<kind>".
struct DeviceIdentity {

    Uuid id;
    DeviceKind kind;

    std::string feature() const;
    // The identity in a capability list, or none.
    static std::optional<DeviceIdentity> parse(std::string_view features);

    bool operator==(const DeviceIdentity&) const = default;
};

}  // namespace kavri
