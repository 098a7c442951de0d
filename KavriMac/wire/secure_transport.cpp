/*
 * Prepares pre-shared-key TLS for two routes. A key from randomKey can be passed to parameters,
 * which fixes the loopback suite and leaves peer-to-peer off, while a caller with several keys or
 * another suite uses pskParameters directly. Both ways end in pskParameters, which derives each
 * key's identity from the key itself, so two ends holding the same key reach the same identity
 * without exchanging it. Once connected, negotiatedDirectSuite checks what was agreed.
 */
#include "KavriMac/wire/secure_transport.hpp"

#include "core/hex.hpp"
#include "core/kavri_error.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace kavri {

std::vector<std::uint8_t> SecureTransport::randomKey() {
    std::vector<std::uint8_t> key(32);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw KavriError::invalid("key generation failed");
    return key;
}

std::vector<std::uint8_t> SecureTransport::preSharedKeyIdentity(std::span<const std::uint8_t> key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw KavriError::invalid("key identity failed");
    std::vector<std::uint8_t> prefix(digest, digest + 16);
    // A zero byte would end the identity early wherever it is handled as a C string, so such a
    // prefix becomes 32 hex digits. Both ends must apply the same rule, or their identities
    // differ.
    if (std::find(prefix.begin(), prefix.end(), 0) == prefix.end()) return prefix;
    std::string text = hexLower(prefix);
    return {text.begin(), text.end()};
}

NetworkParameters SecureTransport::parameters(std::span<const std::uint8_t> key) {
    if (key.size() != 32) throw KavriError::invalid("pairing key must be 32 random bytes");
    return pskParameters({std::vector<std::uint8_t>(key.begin(), key.end())}, loopbackCipherSuite, false);
}

NetworkParameters SecureTransport::pskParameters(const std::vector<std::vector<std::uint8_t>>& keys,
                                                 std::uint16_t cipherSuite, bool includePeerToPeer) {
    if (keys.size() > maximumKeys) throw KavriError::invalid("too many pre-shared keys");
    // An empty list passes these checks and yields parameters without a pre-shared key.
    for (auto key = keys.begin(); key != keys.end(); ++key) {
        if (key->size() != 32) throw KavriError::invalid("pre-shared key must be 32 bytes");
        // Two entries under one identity would make the second unreachable.
        if (std::find(keys.begin(), key, *key) != key) throw KavriError::invalid("duplicate pre-shared key");
    }
    NetworkParameters parameters;
    for (const auto& key : keys) parameters.tls.preSharedKeys.push_back({key, preSharedKeyIdentity(key)});
    // Equal bounds pin TLS 1.2. The two suites named in the header belong to that version, so
    // version and suite have to change together.
    parameters.tls.minimumVersion = 0x0303;
    parameters.tls.maximumVersion = 0x0303;
    parameters.tls.cipherSuites = {cipherSuite};
    parameters.tls.applicationProtocols = {std::string(applicationProtocol)};
    parameters.tcp.noDelay = true;
    parameters.allowLocalEndpointReuse = true;
    parameters.includePeerToPeer = includePeerToPeer;
    return parameters;
}

bool SecureTransport::negotiatedDirectSuite(const std::optional<TlsMetadata>& metadata) {
    // The protocol alone is not enough, because the loopback route offers the same one with
    // another suite.
    return metadata && metadata->applicationProtocol == applicationProtocol &&
           metadata->cipherSuite == directCipherSuite;
}

}  // namespace kavri
