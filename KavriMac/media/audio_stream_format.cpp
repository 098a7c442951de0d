/*
 * Builds the compressed and the PCM format from the same `AudioStream` rate and channel count, so
 * the two sides of a conversion agree on both.
 */
#include "KavriMac/media/audio_stream_format.hpp"

#include "KavriMac/wire/audio_stream.hpp"

namespace kavri {

AudioFormat aacFormat() {
    AudioStreamDescription description;
    description.sampleRate = AudioStream::sampleRate;
    description.formatID = AudioStreamDescription::Format::aac;
    description.formatFlags = 0;
    // AAC packets vary in length, so the byte and bit sizes stay zero, meaning "not fixed".
    description.bytesPerPacket = 0;
    description.framesPerPacket = 1024;
    description.bytesPerFrame = 0;
    description.channelsPerFrame = AudioStream::channels;
    description.bitsPerChannel = 0;
    return AudioFormat(description);
}

AudioFormat pcmFormat() { return AudioFormat::standard(AudioStream::sampleRate, AudioStream::channels); }

}  // namespace kavri
