#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/codec/audio_converter.hpp"

namespace kavri {

// One received AAC packet at a time to PCM; the decoding state carries from packet to packet.
// Used on the session queue only.
class AudioDecoder {
public:
    // Throws "audio decoder unavailable".
    AudioDecoder();

    // Throws "invalid audio packet" for 0 or more than 8192 bytes, the converter's error or
    // "audio decode failed"; none while the decoder is still priming.
    std::shared_ptr<PCMBuffer> decode(std::span<const std::uint8_t> packet);

private:
    std::unique_ptr<AudioConverter> converter_;
    AudioFormat input_;
};

}  // namespace kavri
