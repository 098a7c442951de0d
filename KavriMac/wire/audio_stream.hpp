#pragma once

#include <cstdint>
#include <string_view>

namespace kavri {

// The constants that the audio and microphone streams and the frame header share.
struct AudioStream {
    static constexpr double sampleRate = 48000;
    static constexpr std::uint32_t channels = 2;
    static constexpr std::int64_t maximumPacket = 8192;
};

}  // namespace kavri
