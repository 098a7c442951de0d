#pragma once

#include "platform/network/network_parameters.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kavri {

// The session's TLS set-up: the random key, the identity rule for pre-shared keys, and the
// parameters of both routes (the loopback route's one key and suite, the direct route's
// enrolled keys and its own suite).
struct SecureTransport {
    static constexpr std::uint16_t loopbackCipherSuite = 0x00A8;  // TLS_PSK_WITH_AES_128_GCM_SHA256
    static constexpr std::uint16_t directCipherSuite = 0xCCAC;    // TLS_ECDHE_PSK_WITH_CHACHA20_POLY1305_SHA256
    static constexpr std::string_view applicationProtocol = "trelmox/1";
    static constexpr std::size_t maximumKeys = 8;

    // 32 bytes from the system's secure random source; throws "key generation failed".
    static std::vector<std::uint8_t> randomKey();
    // The first 16 bytes of SHA-256 of the key, raw; as 32 lower-case hexadecimal digits when
    // one of them is 0x00.
    static std::vector<std::uint8_t> preSharedKeyIdentity(std::span<const std::uint8_t> key);
    // The loopback listener's parameters; throws "pairing key must be 32 random bytes".
    static NetworkParameters parameters(std::span<const std::uint8_t> key);

    // The set-up both routes share: one pre-shared key per key under its identity, TLS 1.2
    // only, the single `cipherSuite`, the application protocol, no-delay and local endpoint
    // reuse. Throws KavriError for more than `maximumKeys` keys ("too many pre-shared keys"), a
    // key that is not 32 bytes ("pre-shared key must be 32 bytes") and a key given twice
    // ("duplicate pre-shared key").
    static NetworkParameters pskParameters(const std::vector<std::vector<std::uint8_t>>& keys,
                                           std::uint16_t cipherSuite, bool includePeerToPeer);
    // True when an established connection negotiated the direct route's protocol and suite.
    static bool negotiatedDirectSuite(const std::optional<TlsMetadata>& metadata);
};

}  // namespace kavri
