/*
 * Decodes one AAC packet per call into a PCM buffer. The converter lives as long as the decoder
 * and carries its state from packet to packet, so packets should be passed in stream order.
 */
#include "KavriMac/media/audio_decoder.hpp"

#include "KavriMac/media/audio_stream_format.hpp"
#include "KavriMac/wire/audio_stream.hpp"
#include "core/kavri_error.hpp"

#include <algorithm>

namespace kavri {

AudioDecoder::AudioDecoder() : converter_(AudioConverter::make(aacFormat(), pcmFormat())), input_(aacFormat()) {
    if (!converter_) {
        throw KavriError::invalid("audio decoder unavailable");
    }
}

std::shared_ptr<PCMBuffer> AudioDecoder::decode(std::span<const std::uint8_t> packet) {
    if (packet.empty() || packet.size() > static_cast<std::size_t>(AudioStream::maximumPacket)) {
        throw KavriError::invalid("invalid audio packet");
    }
    const auto size = static_cast<std::uint32_t>(packet.size());
    auto compressed = CompressedBuffer::make(input_, 1, size);
    auto output = PCMBuffer::make(pcmFormat(), 2048);
    if (!compressed || !output) {
        throw KavriError::invalid("audio decode failed");
    }
    std::copy(packet.begin(), packet.end(), compressed->data().begin());
    // The single packet starts at offset 0 and spans all the bytes.
    compressed->packetDescriptions()[0] = AudioPacketDescription{0, 0, size};
    compressed->setPacketCount(1);
    compressed->setByteLength(size);

    bool given = false;
    std::unique_ptr<AudioConverterError> error;
    const auto status = converter_->convert(*output, error, [&](std::uint32_t, ConverterInputStatus& input) {
        // The converter may ask for input repeatedly. The packet is given once; after that
        // noDataNow, unlike an end of stream, leaves the converter ready for the next call.
        if (given) {
            input = ConverterInputStatus::noDataNow;
            return std::shared_ptr<const AudioBuffer>();
        }
        given = true;
        input = ConverterInputStatus::haveData;
        return std::shared_ptr<const AudioBuffer>(compressed);
    });
    if (status == ConverterOutputStatus::error) {
        if (error) throw *error;
        throw KavriError::invalid("audio decode failed");
    }
    // A packet can be taken in without yielding frames yet, so null means no sound so far, not a
    // failure.
    if (output->frameLength() == 0) {
        return nullptr;
    }
    return output;
}

}  // namespace kavri
