#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "KavriMac/media/audio_decoder.hpp"
#include "KavriMac/wire/audio_stream.hpp"
#include "KavriMac/wire/capability.hpp"
#include "platform/codec/audio_buffer.hpp"
#include "tests/host/session/capture_fixture.hpp"

namespace kavri::testing {
namespace {

TEST_F(HostPipelineCaptureTest, FramesGoOutInSequenceAndDecode) {
    struct Row {
        const char* name;
        std::string more;
        VideoCodec codec;
    };
    for (const Row& row : {Row{"h264", "", VideoCodec::h264}, Row{"hevc", "hevc-v1", VideoCodec::hevc}}) {
        SCOPED_TRACE(row.name);
        auto& device = helloDevice(features(row.more));
        ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 8; }));
        auto ready = device.received(Control::Kind::ready);
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_EQ(ready[0].x, 640);
        EXPECT_EQ(ready[0].y, 360);
        PayloadDecoder decoder(row.codec);
        std::optional<std::uint32_t> previousMarker;
        for (std::size_t i = 0; i < device.videos().size(); ++i) {
            SCOPED_TRACE(i);
            const auto& header = device.videos()[i];
            EXPECT_EQ(header.sequence(), i);
            EXPECT_EQ(header.codec(), row.codec);
            EXPECT_EQ(header.keyframe(), i == 0);
            if (i > 0) {
                EXPECT_GT(header.timestamp(), device.videos()[i - 1].timestamp());
            }
            auto picture = decoder.decode(device.videoPayloads()[i]);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width, 640);
            EXPECT_EQ(picture->height, 360);
            // The key frame comes at the starting bit rate, which can leave its marker unreadable.
            if (!picture->marker && i == 0) continue;
            ASSERT_TRUE(picture->marker);
            if (previousMarker) {
                EXPECT_GT(*picture->marker, *previousMarker);
            }
            previousMarker = picture->marker;
        }
        device.close();
        ASSERT_TRUE(runUntil([&] { return lastStatus() == "연결 대기 중"; }));
        devices.clear();
        settle();
    }
}

// Captures that arrive while the window is full replace one another; only the newest is
// encoded once the device acknowledges.
TEST_F(HostPipelineCaptureTest, CapturesWhileBlockedCoalesceToTheNewest) {
    auto& device = helloDevice(features());
    device.acknowledgesVideo = false;
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 2; }));
    advance(0.5);
    settle();
    // The window starts at two frames.
    ASSERT_EQ(device.videos().size(), 2u);
    advance(1.0);
    EXPECT_GT(video().counters.coalescedCaptures, 10);
    EXPECT_GT(video().counters.blockedCadenceTicks, 10);
    EXPECT_GE(statuses.back().dropped, video().counters.coalescedCaptures);

    PayloadDecoder decoder(VideoCodec::h264);
    ASSERT_TRUE(decoder.decode(device.videoPayloads()[0]));
    auto second = decoder.decode(device.videoPayloads()[1]);
    ASSERT_TRUE(second && second->marker);
    device.acknowledge(0);
    device.acknowledge(1);
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 3; }));
    auto third = decoder.decode(device.videoPayloads()[2]);
    ASSERT_TRUE(third && third->marker);
    // Pictures captured a second and a half after the second one, none of those between.
    EXPECT_GT(*third->marker, *second->marker + 60);
    EXPECT_EQ(device.videos()[2].sequence(), 2u);
}

// Every encoder holds a clean-up slot until its tear-down has run; with the tear-downs held
// back, the third screen connection finds none.
TEST_F(HostPipelineCaptureTest, ExhaustedCleanupPoolFailsThePipeline) {
    runsBackground = false;
    for (int round = 0; round < 2; ++round) {
        auto& device = helloDevice(features());
        ASSERT_TRUE(runUntil([&] { return !statuses.empty() && statuses.back().screenConnected; }));
        device.close();
        ASSERT_TRUE(runUntil([&] { return lastStatus() == "연결 대기 중"; }));
    }
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "com.quendrall.kavri/host-session: Host encoder cleanup capacity exhausted"), 0);
    auto& third = helloDevice(features());
    // Told why; the host ends the connection after the notice.
    ASSERT_TRUE(runUntil([&] { return !third.received(Control::Kind::failure).empty(); }));
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "com.quendrall.kavri/host-session: Host encoder cleanup capacity exhausted"), 1);
    ASSERT_EQ(third.received(Control::Kind::failure).size(), 1u);
    EXPECT_TRUE(third.videos().empty());
    runsBackground = true;
}

// A device that offered audio hears the Mac's sound as AAC packets in their own sequence.
TEST_F(HostPipelineCaptureTest, AudioFramesArriveAndDecode) {
    auto& device = helloDevice(features(std::string(Capability::audio)));
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 2; }));
    advance(1.0);
    ASSERT_TRUE(runUntil([&] { return device.audio().size() >= 40; }));
    AudioDecoder decoder;
    std::size_t decodedFrames = 0;
    float loudest = 0;
    for (std::size_t i = 0; i < device.audio().size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [header, payload] = device.audio()[i];
        EXPECT_EQ(header.sequence(), i);
        EXPECT_FALSE(header.keyframe());
        if (i > 0) {
            EXPECT_GE(header.timestamp(), device.audio()[i - 1].first.timestamp());
        }
        auto pcm = decoder.decode(payload);
        if (!pcm) continue;
        decodedFrames += pcm->frameLength();
        for (std::uint32_t frame = 0; frame < pcm->frameLength(); ++frame)
            loudest = std::max(loudest, std::abs(pcm->floatChannel(0)[frame]));
    }
    EXPECT_GT(decodedFrames, std::size_t{30 * 1024});
    EXPECT_GT(loudest, 0.05f);
}

// Without "audio-v1" no sound is sent.
TEST_F(HostPipelineCaptureTest, NoAudioUnasked) {
    auto& device = helloDevice(features());
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 2; }));
    advance(0.5);
    settle();
    EXPECT_TRUE(device.audio().empty());
}

// The capture framework reports a stream's end on a thread of its own, also after the session
// queue has dropped the source and before its stop has run: the report and the drop never touch
// the source's handlers unsynchronised, and the pipeline ends once.
TEST_F(HostPipelineCaptureTest, AStreamErrorFromTheFrameworksThreadAfterThePipelineDroppedItsSourceIsSafe) {
    auto& device = helloDevice(features());
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 2; }));
    // Relaxed on purpose: nothing but the source itself may order the report after the drop.
    std::atomic<bool> dropped{false};
    std::thread framework([&dropped] {
        while (!dropped.load(std::memory_order_relaxed)) std::this_thread::yield();
        SimulatedScreen::shared().failRunningStreams("The display went away");
    });
    runsCapture = false;
    device.close();
    ASSERT_TRUE(runUntil([&] { return closedPipelines.size() == 1; }));
    dropped.store(true, std::memory_order_relaxed);
    framework.join();
    runsCapture = true;
    settle();
    EXPECT_EQ(closedPipelines.size(), 1U);
    EXPECT_EQ(SimulatedScreen::shared().runningStreams(), 0);
}

}  // namespace
}  // namespace kavri::testing
