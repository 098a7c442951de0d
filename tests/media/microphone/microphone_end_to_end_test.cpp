/*
 * Sends a sine tone along the whole microphone path and checks that it arrives: encoded to AAC,
 * decoded, written to the ring file, and read back through the plug-in loaded by a host. The
 * microphone and the plug-in share only the ring file below the simulated root. The microphone
 * works on a hand-driven queue, so queue_->run() must follow start() before its effects can be
 * relied on.
 */
#include "KavriMac/media/audio_decoder.hpp"
#include "KavriMac/media/audio_encoder.hpp"
#include "KavriMac/media/audio_stream_format.hpp"
#include "KavriMac/media/virtual_microphone.hpp"

#include "core/manual_queue.hpp"
#include "tests/media/microphone/simulated_mac.hpp"
#include "tools/kavri-audio-harness/audio_plugin_host.hpp"

#include <cmath>
#include <numbers>

namespace kavri {
namespace {

constexpr double toneHertz = 440.0;
constexpr double toneLevel = 0.4;

double tone(double frame) { return toneLevel * std::sin(2 * std::numbers::pi * toneHertz * frame / 48000.0); }

// The device's microphone as the session receives it: AAC packets of a test tone.
std::vector<std::vector<std::uint8_t>> tonePackets(std::uint32_t frames) {
    // One encoder takes all the buffers, because AAC blocks overlap and carry state from one to
    // the next.
    AudioEncoder encoder;
    std::vector<std::vector<std::uint8_t>> packets;
    // The length is rounded up to whole buffers: 48000 frames make 100 buffers, and 1000 would
    // make 3.
    for (std::uint32_t first = 0; first < frames; first += 480) {
        auto pcm = PCMBuffer::make(pcmFormat(), 480);
        pcm->setFrameLength(480);
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            float* samples = pcm->floatChannel(channel);
            // The frame number counts from the start of the tone and not of the buffer, so the
            // phase runs on without a jump at the seams.
            for (std::uint32_t i = 0; i < 480; ++i) samples[i] = static_cast<float>(tone(first + i));
        }
        for (auto& packet : encoder.encode(pcm)) packets.push_back(std::move(packet));
    }
    return packets;
}

// The best normalised correlation of one channel of `interleaved` with the tone, over the
// codec's delay.
double correlation(const std::vector<float>& interleaved, std::size_t channel, std::size_t start) {
    // The caller must supply at least start + 4096 stereo frames. A start of 8192 reads up to
    // frame 12287.
    const std::size_t window = 4096;
    double best = -1;
    // The tone repeats about every 109 frames, so several lags match equally well. The score
    // vouches for the shape of the signal, not for the length of the delay.
    for (std::size_t lag = 0; lag < 4096; ++lag) {
        double product = 0, energy = 0, reference = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const double sample = interleaved[(start + i) * 2 + channel];
            const double expected = tone(static_cast<double>(start + i) - static_cast<double>(lag));
            product += sample * expected;
            energy += sample * sample;
            reference += expected * expected;
        }
        // Silence has no energy and would divide by zero. It is skipped, best stays at -1, and the
        // check against 0.99 fails. Dividing by the energies also makes the score independent of
        // loudness.
        if (energy > 0) best = std::max(best, product / std::sqrt(energy * reference));
    }
    return best;
}

class MicrophoneEndToEndTest : public SimulatedMacTest {
protected:
    void SetUp() override {
        SimulatedMacTest::SetUp();
        // The microphone does not make this folder itself, and without it no ring can be created.
        std::filesystem::create_directories(ringFile().parent_path());
        const auto bundle = root_ / "HAL" / "KavriAudioDriver.driver";
        std::filesystem::create_directories(bundle.parent_path());
        std::filesystem::copy(KAVRI_AUDIO_DRIVER_BUNDLE, bundle, std::filesystem::copy_options::recursive);
        server_ = std::make_unique<AudioPlugInHost>(bundle / "Contents/MacOS/KavriAudioDriver");
        microphone_ = VirtualMicrophone::create(queue_);
    }
    void TearDown() override {
        // The microphone goes first, while the queue and the simulated hardware it cleans up still
        // exist. The base class removes the folder last.
        microphone_.reset();
        queue_->run();  // the clean-up runs on the queue
        server_.reset();
        SimulatedMacTest::TearDown();
    }

    // What the session's microphone route does with each received packet.
    void deliver(const std::vector<std::vector<std::uint8_t>>& packets) {
        for (const auto& packet : packets) {
            // A packet that decodes to nothing is skipped and leaves no gap in the ring.
            if (const auto pcm = decoder_.decode(packet)) microphone_->write(*pcm);
        }
    }
    AudioObjectID device() {
        const auto found = server_->deviceForUID(std::string(VirtualMicrophone::deviceUID));
        // An ASSERT would need a function returning void, so a missing device is recorded here and
        // 0 is returned.
        EXPECT_TRUE(found);
        return found.value_or(0);
    }

    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
    std::shared_ptr<VirtualMicrophone> microphone_;
    std::unique_ptr<AudioPlugInHost> server_;
    // Kept across packets, since each AAC block is completed by the one after it.
    AudioDecoder decoder_;
};

TEST_F(MicrophoneEndToEndTest, TheToneComesOutOfThePlugIn) {
    microphone_->start();
    queue_->run();
    ASSERT_EQ(server_->initialize(), 0);
    deliver(tonePackets(48000));

    const std::vector<float> read = server_->record(device(), 4, 32768);
    EXPECT_GT(correlation(read, 0, 8192), 0.99);
    EXPECT_GT(correlation(read, 1, 8192), 0.99);
    // Both channels carried the same tone; the codec keeps them all but equal.
    for (std::size_t frame = 0; frame < 32768; ++frame) ASSERT_NEAR(read[frame * 2], read[frame * 2 + 1], 1e-3);
}

TEST_F(MicrophoneEndToEndTest, WithoutRingThePlugInReadsSilenceThenPicksTheFileUp) {
    // remove also accepts a file that is not there, so the plug-in starts without a ring either
    // way.
    std::filesystem::remove(ringFile());
    ASSERT_EQ(server_->initialize(), 0);
    std::vector<float> before = server_->record(device(), 4, 2048);
    for (const float sample : before) ASSERT_EQ(sample, 0.0f);

    microphone_->start();
    queue_->run();
    deliver(tonePackets(24000));
    // The server is not initialized a second time, so the plug-in has to notice the new file by
    // itself.
    const std::vector<float> after = server_->record(device(), 4, 16384);
    EXPECT_GT(correlation(after, 0, 8192), 0.99);
}

}  // namespace
}  // namespace kavri
