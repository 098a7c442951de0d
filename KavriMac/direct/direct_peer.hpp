#pragma once

#include "core/calendar_date.hpp"
#include "core/uuid_text.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

enum class DirectPeerRole { host, client };

std::string_view toString(DirectPeerRole role);
std::optional<DirectPeerRole> directPeerRoleFromString(std::string_view text);

// The stored credential of one party paired for the direct route: a device on the host, a host
// on a device. Only a client-role record (a host seen by a device) carries endpoints.
struct DirectPeer {
    static constexpr std::size_t keyBytes = 32;
    static constexpr std::size_t maximumNameBytes = 200;
    static constexpr std::size_t maximumEndpoints = 4;
    static constexpr std::size_t maximumEndpointBytes = 260;

    Uuid id{};
    std::string name;
    std::string kind;
    std::vector<std::uint8_t> key;
    CalendarDate pairedAt;
    std::vector<std::string> endpoints;

    // Throws "Invalid direct peer" at the first rule the record breaks for a store of `role`.
    void validate(DirectPeerRole role) const;

    // The stored JSON: id (upper case), name, kind, key (Base64), pairedAt, endpoints.
    std::vector<std::uint8_t> encoded() const;
    // None when a key is missing or of the wrong type; the record's limits are not checked.
    static std::optional<DirectPeer> decode(std::span<const std::uint8_t> bytes);

    bool operator==(const DirectPeer&) const = default;
};

// Where direct peers are kept. Implementations may be called from any thread.
class DirectPeerStoring {
public:
    virtual ~DirectPeerStoring() = default;

    virtual std::vector<DirectPeer> all() = 0;
    // Stores `peer`, replacing a record with the same id.
    virtual void save(const DirectPeer& peer) = 0;
    virtual void remove(const Uuid& id) = 0;
};

}  // namespace kavri
