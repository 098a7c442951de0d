/*
 * Allocates the buffers that audio conversion reads and fills. The factories check sizes before
 * anything is allocated and answer null for a refused request; the private constructors rely on
 * those checks. Storage is zeroed at full capacity up front, while the lengths in use start at 0
 * and are set separately.
 */
#include "platform/codec/audio_buffer.hpp"

namespace kavri {

namespace {

bool isFloatPlanar(const AudioStreamDescription& description) {
    return (description.formatFlags & AudioStreamDescription::Flags::isFloat) != 0 && description.isNonInterleaved() &&
           description.bitsPerChannel == 32;
}

}  // namespace

std::shared_ptr<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
    const auto& description = format.streamDescription();
    // Capacity also has an upper limit of 16,777,216 frames.
    if (!format.isPCM() || description.channelsPerFrame == 0 || description.bytesPerFrame == 0 || frameCapacity == 0 ||
        frameCapacity > (1u << 24)) {
        return nullptr;
    }
    return std::shared_ptr<PCMBuffer>(new PCMBuffer(format, frameCapacity));
}

PCMBuffer::PCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : AudioBuffer(format), frameCapacity_(frameCapacity) {
    const auto& description = format.streamDescription();
    // bytesPerFrame covers one channel in a non-interleaved format and all channels otherwise.
    // Stereo 32-bit float gets two buffers of 4 bytes a frame; interleaved 16-bit stereo gets one,
    // also of 4.
    const std::size_t bufferCount = description.isNonInterleaved() ? description.channelsPerFrame : 1;
    buffers_.assign(bufferCount, std::vector<std::uint8_t>(std::size_t{frameCapacity} * description.bytesPerFrame, 0));
}

// Interleaved float gives null even with one channel, as the flag decides.
float* PCMBuffer::floatChannel(std::uint32_t channel) {
    if (!isFloatPlanar(format().streamDescription()) || channel >= buffers_.size()) {
        return nullptr;
    }
    return reinterpret_cast<float*>(buffers_[channel].data());
}

const float* PCMBuffer::floatChannel(std::uint32_t channel) const {
    // The cast is harmless because the other overload changes nothing.
    return const_cast<PCMBuffer*>(this)->floatChannel(channel);
}

std::shared_ptr<CompressedBuffer> CompressedBuffer::make(const AudioFormat& format, std::uint32_t packetCapacity,
                                                         std::uint32_t maximumPacketSize) {
    // The format isn't checked here.
    if (packetCapacity == 0 || maximumPacketSize == 0 || packetCapacity > 4096 || maximumPacketSize > (1u << 20)) {
        return nullptr;
    }
    return std::shared_ptr<CompressedBuffer>(new CompressedBuffer(format, packetCapacity, maximumPacketSize));
}

CompressedBuffer::CompressedBuffer(const AudioFormat& format, std::uint32_t packetCapacity,
                                   std::uint32_t maximumPacketSize)
    : AudioBuffer(format),
      packetCapacity_(packetCapacity),
      maximumPacketSize_(maximumPacketSize),
      data_(std::size_t{packetCapacity} * maximumPacketSize, 0),
      descriptions_(packetCapacity) {}

}  // namespace kavri
