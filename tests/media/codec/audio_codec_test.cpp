/*
 * Sends a 440 Hz tone through the AAC encoder and decoder and compares the result with the ideal
 * sine, since lossy coding rules out comparing samples exactly. The tone is cut into buffers that
 * join without a jump, and the decoded pieces are strung together per channel before they are
 * measured. The other tests cover the edges of this path: the stream description, the packet size
 * limits, building PCM from captured bytes and splitting a compressed buffer into packets.
 */
#include "KavriMac/media/audio_decoder.hpp"
#include "KavriMac/media/audio_encoder.hpp"
#include "KavriMac/media/audio_stream_format.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kavri {
namespace {

// `first` is the position of the buffer in the whole tone, so `tone(500, 480)` carries on where
// `tone(0, 500)` stopped. Dividing by the format's own rate keeps the pitch at 440 Hz for every
// rate.
std::shared_ptr<PCMBuffer> tone(std::uint32_t first, std::uint32_t frames, AudioFormat format = pcmFormat()) {
    auto buffer = PCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t channel = 0; channel < format.channelCount(); ++channel) {
        float* samples = buffer->floatChannel(channel);
        for (std::uint32_t i = 0; i < frames; ++i) {
            samples[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * (first + i) / format.sampleRate()));
        }
    }
    return buffer;
}

// How closely decoded 48 kHz samples follow the 440 Hz tone, at the best of the codec's delays.
double toneCorrelation(const std::vector<float>& decoded) {
    // Reads samples 8192 to 12287 without a bounds check, so callers must first make sure that
    // there are at least 12288. The start must stay above the largest lag, because the index is
    // unsigned: at worst it is 8192 - 4095 = 4097.
    const std::size_t window = 4096;
    const std::size_t start = 8192;
    double best = -1;
    for (std::size_t lag = 0; lag < 4096; ++lag) {
        double product = 0, energy = 0, reference = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const double expected = 0.4 * std::sin(2 * std::numbers::pi * 440.0 * double(start + i - lag) / 48000.0);
            product += decoded[start + i] * expected;
            energy += decoded[start + i] * decoded[start + i];
            reference += expected * expected;
        }
        // Dividing by both energies makes the result independent of volume, with 1 for a perfect
        // match. Pure silence gives 0 / 0, which `std::max` passes over, so `best` stays at -1 and
        // the test fails.
        best = std::max(best, product / std::sqrt(energy * reference));
    }
    return best;
}

// AAC packets vary in size, so the byte and bit counts are 0 and only the 1024 frames per packet
// are fixed.
TEST(AudioStreamFormat, AacDescriptionIsExact) {
    const auto format = aacFormat();
    const auto& description = format.streamDescription();
    EXPECT_EQ(description.sampleRate, 48000);
    EXPECT_EQ(description.formatID, AudioStreamDescription::Format::aac);
    EXPECT_EQ(description.formatFlags, 0u);
    EXPECT_EQ(description.bytesPerPacket, 0u);
    EXPECT_EQ(description.framesPerPacket, 1024u);
    EXPECT_EQ(description.bytesPerFrame, 0u);
    EXPECT_EQ(description.channelsPerFrame, 2u);
    EXPECT_EQ(description.bitsPerChannel, 0u);
    EXPECT_TRUE(pcmFormat().streamDescription().isNonInterleaved());
}

TEST(AudioCodec, SineToneSurvivesTheRoundTrip) {
    AudioEncoder encoder;
    AudioDecoder decoder;
    // A first buffer shorter than one packet stays inside the converter.
    EXPECT_TRUE(encoder.encode(tone(0, 500)).empty());
    std::vector<std::vector<std::uint8_t>> packets;
    // The 500 frames already encoded count too. The loop adds 99 buffers of 480 and ends at 48020
    // frames, or about 46 full packets of 1024, so asking for more than 40 leaves some room.
    std::uint32_t produced = 500;
    while (produced < 48000) {
        for (auto& packet : encoder.encode(tone(produced, 480))) packets.push_back(std::move(packet));
        produced += 480;
    }
    ASSERT_GT(packets.size(), 40u);
    std::vector<float> left;
    std::vector<float> right;
    for (const auto& packet : packets) {
        EXPECT_LE(packet.size(), 8192u);
        const auto pcm = decoder.decode(packet);
        if (!pcm) continue;  // priming
        EXPECT_EQ(pcm->format().sampleRate(), 48000);
        EXPECT_EQ(pcm->format().channelCount(), 2u);
        left.insert(left.end(), pcm->floatChannel(0), pcm->floatChannel(0) + pcm->frameLength());
        right.insert(right.end(), pcm->floatChannel(1), pcm->floatChannel(1) + pcm->frameLength());
    }
    ASSERT_GT(left.size(), 24000u);
    EXPECT_GT(toneCorrelation(left), 0.99);
    EXPECT_GT(toneCorrelation(right), 0.99);
}

TEST(AudioCodec, AnotherInputFormatMakesANewConverter) {
    AudioEncoder encoder;
    ASSERT_NO_THROW(encoder.encode(tone(0, 3000)));
    // 44.1 kHz stereo from here: only a new converter reads it at its own rate, so the decoded
    // 48 kHz stream carries the same 440 Hz tone (one still reading 48 kHz would play it 9 % sharp).
    const auto other = AudioFormat::standard(44100, 2);
    // Created after the switch, so it sees only packets made from the 44.1 kHz input. Ten buffers
    // of 4410 frames make one second of sound.
    AudioDecoder decoder;
    std::vector<float> left;
    for (std::uint32_t start = 0; start < 44100; start += 4410) {
        for (const auto& packet : encoder.encode(tone(start, 4410, other))) {
            const auto pcm = decoder.decode(packet);
            if (!pcm) continue;  // priming
            ASSERT_EQ(pcm->format().sampleRate(), 48000);
            left.insert(left.end(), pcm->floatChannel(0), pcm->floatChannel(0) + pcm->frameLength());
        }
    }
    ASSERT_GT(left.size(), 16384u);
    EXPECT_GT(toneCorrelation(left), 0.99);
}

TEST(AudioCodec, PacketSizeIsChecked) {
    AudioDecoder decoder;
    // The sizes just outside the accepted range of 1 to 8192 bytes.
    for (const std::size_t size : {std::size_t{0}, std::size_t{8193}}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> packet(size, 0x21);
        try {
            decoder.decode(packet);
            FAIL();
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "invalid audio packet");
        }
    }
    // 8192 bytes pass the size check; what the decoder makes of the bytes is its own answer.
    const std::vector<std::uint8_t> largest(8192, 0);
    // Both a normal return and an error with another message pass; only the size error would fail
    // the test.
    try {
        decoder.decode(largest);
    } catch (const std::exception& error) {
        EXPECT_STRNE(error.what(), "invalid audio packet");
    }
}

TEST(AudioCodec, PcmFromCapturedSamples) {
    SampleBuffer sample;
    EXPECT_EQ(AudioEncoder::pcm(sample), nullptr);
    sample.audioFormat = pcmFormat().streamDescription();
    EXPECT_EQ(AudioEncoder::pcm(sample), nullptr);  // no samples
    sample.sampleCount = 4;
    // Eight bytes hold two floats per channel, while four samples need sixteen.
    sample.audioBuffers.assign(2, std::vector<std::uint8_t>(8));
    EXPECT_EQ(AudioEncoder::pcm(sample), nullptr);  // fewer bytes than the count claims
    const float values[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(values);
    sample.audioBuffers.assign(2, std::vector<std::uint8_t>(bytes, bytes + 16));
    const auto pcm = AudioEncoder::pcm(sample);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->frameLength(), 4u);
    EXPECT_EQ(pcm->floatChannel(1)[3], 0.4f);
}

TEST(AudioCodec, SplitTakesEachDescribedPacket) {
    auto buffer = CompressedBuffer::make(aacFormat(), 3, 4);
    EXPECT_TRUE(AudioEncoder::split(*buffer).empty());
    buffer->data() = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    buffer->packetDescriptions()[0] = {0, 0, 2};
    // Each description gives the start offset first and the size last. This packet of size 0 must
    // stay in the result as an empty entry, and the next one takes bytes 5 to 7, which hold 6, 7
    // and 8. Bytes that no description covers are left out.
    buffer->packetDescriptions()[1] = {2, 0, 0};
    buffer->packetDescriptions()[2] = {5, 0, 3};
    buffer->setPacketCount(3);
    const auto packets = AudioEncoder::split(*buffer);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], (std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(packets[1].empty());
    EXPECT_EQ(packets[2], (std::vector<std::uint8_t>{6, 7, 8}));
}

}  // namespace
}  // namespace kavri
