#pragma once

#include <cstdint>

namespace kavri {

// A four-character code as the platform packs it: the first character in the high byte.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (std::uint32_t{static_cast<unsigned char>(code[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(code[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(code[2])} << 8) | std::uint32_t{static_cast<unsigned char>(code[3])};
}

struct PixelFormat {
    static constexpr std::uint32_t bgra32 = fourCC("BGRA");
};

struct VideoCodecType {
    static constexpr std::uint32_t hevc = fourCC("hvc1");
    static constexpr std::uint32_t h264 = fourCC("avc1");
};

}  // namespace kavri
