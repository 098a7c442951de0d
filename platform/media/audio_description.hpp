#pragma once

#include <cstdint>

#include "platform/media/four_cc.hpp"

namespace kavri {

// The platform's basic description of an audio stream, field for field.
struct AudioStreamDescription {
    struct Format {
        static constexpr std::uint32_t linearPCM = fourCC("lpcm");
        static constexpr std::uint32_t aac = fourCC("aac ");
    };
    struct Flags {
        static constexpr std::uint32_t isFloat = 1u << 0;
        static constexpr std::uint32_t isBigEndian = 1u << 1;
        static constexpr std::uint32_t isSignedInteger = 1u << 2;
        static constexpr std::uint32_t isPacked = 1u << 3;
        static constexpr std::uint32_t isNonInterleaved = 1u << 5;
    };

    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    // Always 0. A field of its own, so a copy of the description never carries padding bytes.
    std::uint32_t reserved = 0;

    // 32-bit float PCM, one buffer per channel: the platform's standard format.
    static AudioStreamDescription standardPCM(double sampleRate, std::uint32_t channels) {
        return {sampleRate, Format::linearPCM, Flags::isFloat | Flags::isPacked | Flags::isNonInterleaved, 4, 1, 4,
                channels, 32};
    }

    bool isNonInterleaved() const { return (formatFlags & Flags::isNonInterleaved) != 0; }

    bool operator==(const AudioStreamDescription&) const = default;
};
static_assert(sizeof(AudioStreamDescription) == 40, "no padding: every byte is a field");

}  // namespace kavri
