/*
 * Writes a device's id and kind as one capability entry and reads it back, giving nothing unless
 * both parts are understood.
 */
#include "KavriMac/wire/device_identity.hpp"

#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/capability_list.hpp"

namespace kavri {

std::string_view toString(DeviceKind kind) { return kind == DeviceKind::iPad ? "iPad" : "iPhone"; }

std::optional<DeviceKind> deviceKindFromString(std::string_view text) {
    // The match is exact and case-sensitive, on the same spellings toString writes.
    if (text == "iPhone") return DeviceKind::iPhone;
    if (text == "iPad") return DeviceKind::iPad;
    return std::nullopt;
}

std::string DeviceIdentity::feature() const {
    return std::string(Capability::device) + "=" + uuidText(id) + "," + std::string(toString(kind));
}

std::optional<DeviceIdentity> DeviceIdentity::parse(std::string_view features) {
    auto value = CapabilityList::value(Capability::device, features);
    if (!value) return std::nullopt;
    auto comma = value->find(',');
    // Exactly one comma must separate id and kind, so a value with a third part is refused rather
    // than cut short.
    if (comma == std::string_view::npos || value->find(',', comma + 1) != std::string_view::npos) return std::nullopt;
    auto id = parseUuid(value->substr(0, comma));
    auto kind = deviceKindFromString(value->substr(comma + 1));
    if (!id || !kind) return std::nullopt;
    return DeviceIdentity{*id, *kind};
}

}  // namespace kavri
