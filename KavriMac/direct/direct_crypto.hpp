#pragma once

#include "KavriMac/direct/openssl_handles.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kavri {

// The OpenSSL steps that the direct route's proof and enrollment and the code pairing share.
// Each caller names the text a failure of the library throws, so every exchange keeps its own.
struct DirectCrypto {
    using Bytes = std::vector<std::uint8_t>;
    using ByteView = std::span<const std::uint8_t>;

    // The direct route's text for a failure of the library itself.
    static constexpr std::string_view directFailure = "Direct cryptography failed";

    // What an X25519 agreement throws: for a key the library refuses, and for an all-zero
    // shared secret (a small-order peer key).
    struct AgreementFailures {
        std::string_view agreement;
        std::string_view zeroSecret;
    };

    static Bytes sha256(ByteView data, std::string_view failure);
    static Bytes hmacSha256(ByteView key, ByteView message, std::string_view failure);
    static Bytes hkdfExtract(ByteView salt, ByteView input, std::string_view failure);
    static Bytes hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length, std::string_view failure);
    // Constant time in the contents; false for different sizes.
    static bool equal(ByteView a, ByteView b);

    // An X25519 private key from 32 raw bytes; none for any other size or a refusal.
    static openssl::PkeyHandle x25519PrivateKey(ByteView raw);
    // Its 32-byte public key; none when the library fails.
    static std::optional<Bytes> x25519PublicKey(EVP_PKEY* key);
    // The 32-byte shared secret of `own` with the peer's raw public key.
    static Bytes x25519(EVP_PKEY* own, ByteView peerPublic, const AgreementFailures& failures);
};

}  // namespace kavri
