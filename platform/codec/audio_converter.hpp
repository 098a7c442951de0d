#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/codec/audio_buffer.hpp"

namespace kavri {

// The error a converter reports with an error status.
class AudioConverterError : public std::runtime_error {
public:
    explicit AudioConverterError(const std::string& message) : std::runtime_error(message) {}
};

enum class ConverterInputStatus { haveData, noDataNow, endOfStream };
enum class ConverterOutputStatus { haveData, inputRanDry, endOfStream, error };

// Asked for input while a conversion runs, on the converting thread: returns a buffer in the
// converter's input format and sets the status.
using ConverterInputBlock = std::function<std::shared_ptr<const AudioBuffer>(std::uint32_t packetCount,
                                                                           ConverterInputStatus& status)>;

// Converts PCM to AAC (raw access units, no transport headers) or AAC to PCM. Input that does
// not yet fill a packet stays inside the converter until more arrives. Use from one thread.
class AudioConverter {
public:
    virtual ~AudioConverter() = default;

    // Null when the platform has no converter between these formats.
    static std::unique_ptr<AudioConverter> make(const AudioFormat& from, const AudioFormat& to);

    virtual const AudioFormat& inputFormat() const = 0;
    virtual const AudioFormat& outputFormat() const = 0;
    // Bits per second of the compressed side; takes effect before the first conversion.
    virtual void setBitRate(int bitRate) = 0;
    virtual int bitRate() const = 0;
    virtual std::uint32_t maximumOutputPacketSize() const = 0;

    // Fills `output` (a CompressedBuffer when encoding, a PCMBuffer when decoding). With an error
    // status `error` holds the cause.
    virtual ConverterOutputStatus convert(AudioBuffer& output, std::unique_ptr<AudioConverterError>& error,
                                          const ConverterInputBlock& input) = 0;
};

}  // namespace kavri
