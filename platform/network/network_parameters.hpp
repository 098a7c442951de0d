#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavri {

// A host-and-port endpoint. `host` is an address literal or a name.
struct NetworkEndpoint {
    std::string host;
    std::uint16_t port = 0;

    // "host:port", with brackets around an IPv6 address.
    std::string description() const;
    bool operator==(const NetworkEndpoint&) const = default;
};

// One external pre-shared key and the identity it is known by. Identities are opaque bytes
// without a 0x00 byte (the TLS stack hands them around as C texts).
struct PreSharedKey {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> identity;
};

struct TlsOptions {
    // A server looks the client's identity up in this list; a client offers the first entry.
    std::vector<PreSharedKey> preSharedKeys;
    std::uint16_t minimumVersion = 0x0303;
    std::uint16_t maximumVersion = 0x0303;
    // IANA cipher-suite numbers, in order of preference.
    std::vector<std::uint16_t> cipherSuites;
    std::vector<std::string> applicationProtocols;
};

struct TcpOptions {
    bool noDelay = false;
};

// TLS over TCP, as listeners and connections are made with.
struct NetworkParameters {
    TlsOptions tls;
    TcpOptions tcp;
    bool allowLocalEndpointReuse = false;
    bool includePeerToPeer = false;
    // Fixes the local address and port a listener binds to (or a connection dials from).
    std::optional<NetworkEndpoint> requiredLocalEndpoint;
};

// What an established TLS connection negotiated.
struct TlsMetadata {
    std::optional<std::string> applicationProtocol;
    std::uint16_t cipherSuite = 0;
    std::uint16_t protocolVersion = 0;
};

}  // namespace kavri
