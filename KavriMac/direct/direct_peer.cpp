/*
 * Converts peer roles to and from text and checks peer records against their limits before they
 * are relied on.
 */
#include "KavriMac/direct/direct_peer.hpp"

#include "core/kavri_error.hpp"
#include "core/utf8_text.hpp"

#include <algorithm>
#include <array>

namespace kavri {
namespace {

[[noreturn]] void invalid() { throw KavriError::invalid("Invalid direct peer"); }

// Holds device kinds and host systems together, so validate does not check that a kind suits the
// role.
constexpr std::array<std::string_view, 6> kinds{"iPad", "iPhone", "desktop", "mac", "windows", "linux"};

}  // namespace

std::string_view toString(DirectPeerRole role) { return role == DirectPeerRole::host ? "host" : "client"; }

std::optional<DirectPeerRole> directPeerRoleFromString(std::string_view text) {
    if (text == "host") return DirectPeerRole::host;
    if (text == "client") return DirectPeerRole::client;
    return std::nullopt;
}

void DirectPeer::validate(DirectPeerRole role) const {
    if (name.empty() || name.size() > maximumNameBytes) invalid();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) invalid();
    if (key.size() != keyBytes) invalid();
    if (endpoints.size() > maximumEndpoints) invalid();
    // The role names the side that keeps the store: a host's records describe devices and must
    // have no endpoints, while a client's may have up to four.
    if (role == DirectPeerRole::host && !endpoints.empty()) invalid();
    for (const auto& endpoint : endpoints)
        if (endpoint.empty() || endpoint.size() > maximumEndpointBytes || !Utf8Text::isOneWord(endpoint, true)) invalid();
}

}  // namespace kavri
