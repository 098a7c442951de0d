/*
 * Converts a seat role to its text and back; the two mappings must agree, and unknown text gives
 * nullopt rather than a default role.
 */
#include "KavriMac/host/host_seats.hpp"

namespace kavri {

std::string_view toString(HostSeatRole role) {
    switch (role) {
        case HostSeatRole::screen: return "screen";
        case HostSeatRole::input: return "input";
    }
    return "screen";
}

std::optional<HostSeatRole> hostSeatRoleFromString(std::string_view text) {
    if (text == "screen") return HostSeatRole::screen;
    if (text == "input") return HostSeatRole::input;
    return std::nullopt;
}

}  // namespace kavri
