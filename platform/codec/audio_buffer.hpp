#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/audio_description.hpp"

namespace kavri {

// An audio format: a stream description and nothing else.
class AudioFormat {
public:
    explicit AudioFormat(const AudioStreamDescription& description) : description_(description) {}
    // 32-bit float, non-interleaved.
    static AudioFormat standard(double sampleRate, std::uint32_t channels) {
        return AudioFormat(AudioStreamDescription::standardPCM(sampleRate, channels));
    }

    const AudioStreamDescription& streamDescription() const { return description_; }
    double sampleRate() const { return description_.sampleRate; }
    std::uint32_t channelCount() const { return description_.channelsPerFrame; }
    bool isPCM() const { return description_.formatID == AudioStreamDescription::Format::linearPCM; }

    bool operator==(const AudioFormat&) const = default;

private:
    AudioStreamDescription description_;
};

class AudioBuffer {
public:
    virtual ~AudioBuffer() = default;
    const AudioFormat& format() const { return format_; }

protected:
    explicit AudioBuffer(const AudioFormat& format) : format_(format) {}

private:
    AudioFormat format_;
};

// PCM frames: one byte buffer per channel for a non-interleaved format, else one buffer.
class PCMBuffer final : public AudioBuffer {
public:
    // Null for a format that is not PCM, has no channels or frame size, or a capacity of 0.
    static std::shared_ptr<PCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Ignored beyond the capacity.
    void setFrameLength(std::uint32_t length) {
        if (length <= frameCapacity_) frameLength_ = length;
    }
    std::vector<std::vector<std::uint8_t>>& buffers() { return buffers_; }
    const std::vector<std::vector<std::uint8_t>>& buffers() const { return buffers_; }
    // Channel `channel` as floats, for a non-interleaved float format; null otherwise.
    float* floatChannel(std::uint32_t channel);
    const float* floatChannel(std::uint32_t channel) const;

private:
    PCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<std::vector<std::uint8_t>> buffers_;
};

struct AudioPacketDescription {
    std::int64_t startOffset = 0;
    std::uint32_t variableFramesInPacket = 0;
    std::uint32_t dataByteSize = 0;
};

// Compressed packets in one byte buffer, each described by its offset and size.
class CompressedBuffer final : public AudioBuffer {
public:
    // Null for a capacity or maximum packet size of 0.
    static std::shared_ptr<CompressedBuffer> make(const AudioFormat& format, std::uint32_t packetCapacity,
                                                  std::uint32_t maximumPacketSize);

    std::uint32_t packetCapacity() const { return packetCapacity_; }
    std::uint32_t maximumPacketSize() const { return maximumPacketSize_; }
    std::uint32_t byteCapacity() const { return static_cast<std::uint32_t>(data_.size()); }
    std::uint32_t packetCount() const { return packetCount_; }
    std::uint32_t byteLength() const { return byteLength_; }
    void setPacketCount(std::uint32_t count) {
        if (count <= packetCapacity_) packetCount_ = count;
    }
    void setByteLength(std::uint32_t length) {
        if (length <= data_.size()) byteLength_ = length;
    }
    std::vector<std::uint8_t>& data() { return data_; }
    const std::vector<std::uint8_t>& data() const { return data_; }
    // `packetCapacity` slots; the first `packetCount` describe packets.
    std::vector<AudioPacketDescription>& packetDescriptions() { return descriptions_; }
    const std::vector<AudioPacketDescription>& packetDescriptions() const { return descriptions_; }

private:
    CompressedBuffer(const AudioFormat& format, std::uint32_t packetCapacity, std::uint32_t maximumPacketSize);

    std::uint32_t packetCapacity_;
    std::uint32_t maximumPacketSize_;
    std::uint32_t packetCount_ = 0;
    std::uint32_t byteLength_ = 0;
    std::vector<std::uint8_t> data_;
    std::vector<AudioPacketDescription> descriptions_;
};

}  // namespace kavri
