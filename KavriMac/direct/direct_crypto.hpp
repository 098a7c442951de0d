#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kavri {

// The OpenSSL steps of the direct route's proof and enrollment. Failures of the library
// itself throw "Direct cryptography failed".
struct DirectCrypto {
    using Bytes = std::vector<std::uint8_t>;
    using ByteView = std::span<const std::uint8_t>;

    static Bytes sha256(ByteView data);
    static Bytes hmacSha256(ByteView key, ByteView message);
    static Bytes hkdfExtract(ByteView salt, ByteView input);
    static Bytes hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length);
    // Constant time in the contents; false for different sizes.
    static bool equal(ByteView a, ByteView b);
};

}  // namespace kavri
