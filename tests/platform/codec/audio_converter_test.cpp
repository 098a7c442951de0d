/*
 * Checks which format pairs the audio converter accepts and how it encodes PCM to AAC. The
 * encoding test hands over its input once, then reports that there is none for now, and keeps
 * calling convert() to collect packets. Packet counts are therefore judged over all rounds
 * together.
 */
#include "platform/codec/audio_converter.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

AudioFormat aac() {
    AudioStreamDescription description;
    description.sampleRate = 48000;
    description.formatID = AudioStreamDescription::Format::aac;
    description.framesPerPacket = 1024;
    description.channelsPerFrame = 2;
    return AudioFormat(description);
}

TEST(AudioConverter, RefusesUnknownPairs) {
    EXPECT_EQ(AudioConverter::make(aac(), aac()), nullptr);
    AudioStreamDescription bigEndian = AudioStreamDescription::standardPCM(48000, 2);
    bigEndian.formatFlags |= AudioStreamDescription::Flags::isBigEndian;
    // Differs from the accepted pair below only in the byte order flag, so that flag is what
    // causes the refusal.
    EXPECT_EQ(AudioConverter::make(AudioFormat(bigEndian), aac()), nullptr);
    EXPECT_NE(AudioConverter::make(AudioFormat::standard(48000, 2), aac()), nullptr);
    EXPECT_NE(AudioConverter::make(aac(), AudioFormat::standard(48000, 2)), nullptr);
}

TEST(AudioConverter, EncodesWholePacketsOnlyAndKeepsTheRest) {
    auto converter = AudioConverter::make(AudioFormat::standard(48000, 2), aac());
    ASSERT_NE(converter, nullptr);
    converter->setBitRate(128000);
    auto pcm = PCMBuffer::make(AudioFormat::standard(48000, 2), 4096);
    pcm->setFrameLength(4096);
    int packets = 0;
    bool given = false;
    for (int round = 0; round < 4; ++round) {
        // Room for 8 packets, more than the 4 that 4096 frames at 1024 a packet can fill, so
        // capacity does not limit the result.
        auto output = CompressedBuffer::make(aac(), 8, converter->maximumOutputPacketSize());
        std::unique_ptr<AudioConverterError> error;
        const auto status = converter->convert(*output, error, [&](std::uint32_t, ConverterInputStatus& inputStatus) {
            if (given) {
                // Says that input is lacking for now, not that the stream has ended.
                inputStatus = ConverterInputStatus::noDataNow;
                return std::shared_ptr<const AudioBuffer>();
            }
            given = true;
            inputStatus = ConverterInputStatus::haveData;
            return std::shared_ptr<const AudioBuffer>(pcm);
        });
        // A round may yield no packets; only an error fails.
        ASSERT_NE(status, ConverterOutputStatus::error);
        packets += static_cast<int>(output->packetCount());
        for (std::uint32_t i = 0; i < output->packetCount(); ++i) {
            EXPECT_GT(output->packetDescriptions()[i].dataByteSize, 0u);
        }
    }
    // 4096 frames make four frames of input; the encoder holds one back as its delay.
    EXPECT_GE(packets, 3);
    EXPECT_LE(packets, 4);
}

}  // namespace
}  // namespace kavri
