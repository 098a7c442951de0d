#pragma once

#include "core/uuid_text.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavri {

// The session pairing record: who the host is, where its session listener is, and the 32-byte
// pre-shared key both ends use for TLS.
struct Pairing {
    static constexpr std::uint16_t defaultPort = 49521;
    static constexpr std::size_t maximumEncodedBytes = 4096;

    std::int64_t version = 1;
    Uuid id{};
    std::string name;
    std::string host;
    std::uint16_t port = defaultPort;
    std::vector<std::uint8_t> secret;

    // Throws "Invalid pairing file" when a rule fails.
    Pairing(Uuid id, std::string name, std::string host, std::uint16_t port, std::vector<std::uint8_t> secret);
    Pairing(Uuid id, std::string name, std::string host, std::vector<std::uint8_t> secret)
        : Pairing(id, std::move(name), std::move(host), defaultPort, std::move(secret)) {}

    // Checks version, host, name, port and secret, in that order.
    void validate() const;
    // The JSON bytes; validates first.
    std::vector<std::uint8_t> encoded() const;
    // "Pairing file too large" above 4096 bytes, before parsing; JSON errors propagate.
    static Pairing decode(std::span<const std::uint8_t> bytes);

    bool operator==(const Pairing&) const = default;

private:
    Pairing() = default;
};

}  // namespace kavri
