#pragma once

#include "core/uuid_text.hpp"
#include "platform/network/network_parameters.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavri {

// One host found by browsing for the direct route.
struct DirectHost {
    Uuid id{};
    std::string name;
    std::string os;
    bool standby = false;
    NetworkEndpoint endpoint;
    std::optional<std::uint16_t> pairingPort;
    bool paired = false;

    bool operator==(const DirectHost&) const = default;
};

// The direct listener's DNS-SD service type and TXT record.
struct DirectTXT {
    using Record = std::map<std::string, std::string>;

    static constexpr std::string_view service = "_kavri._tcp";
    static constexpr std::size_t maximumNameBytes = 63;

    // The longest prefix of whole Unicode scalars that fits in 63 UTF-8 bytes.
    static std::string displayName(std::string_view name);
    // Throws "Invalid direct advertisement" for an empty display name, an unknown system or port 0.
    static Record record(const Uuid& id, std::string_view name, std::string_view os, bool standby,
                         std::optional<std::uint16_t> pairingPort);

    // A browse result as a host entry, or nothing when any field breaks its rule.
    static std::optional<DirectHost> parse(const Record& txt, const NetworkEndpoint& endpoint,
                                           const std::set<Uuid>& pairedIDs);
    // The valid entries, stably sorted by id text.
    static std::vector<DirectHost> parse(const std::vector<std::pair<Record, NetworkEndpoint>>& records,
                                         const std::set<Uuid>& pairedIDs);

    static bool knownSystem(std::string_view os) { return os == "mac" || os == "windows" || os == "linux"; }
};

// The text under which the handshake throttle counts a connection's source: one IPv4 address
// or one IPv6 /64 prefix, never the port.
struct DirectSourceAddress {
    static std::string key(const NetworkEndpoint& endpoint);
};

}  // namespace kavri
