#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/codec/audio_converter.hpp"
#include "platform/media/sample_buffer.hpp"

namespace kavri {

// Captured PCM to AAC packets, one byte string per packet. Used on the session queue only.
class AudioEncoder {
public:
    static constexpr int bitRate = 128000;

    AudioEncoder();

    // The packets produced so far, in order; input shorter than a packet waits in the converter.
    // Throws "audio converter unavailable", the converter's error or "audio encode failed".
    std::vector<std::vector<std::uint8_t>> encode(const std::shared_ptr<const PCMBuffer>& buffer);

    // The sample's audio as a PCM buffer in its own format; none without a format, without
    // samples or when the copy fails.
    static std::shared_ptr<PCMBuffer> pcm(const SampleBuffer& sample);
    // One byte string per described packet.
    static std::vector<std::vector<std::uint8_t>> split(const CompressedBuffer& buffer);

private:
    std::unique_ptr<AudioConverter> converter_;
    std::deque<std::shared_ptr<const PCMBuffer>> queue_;
    AudioFormat output_;
};

}  // namespace kavri
