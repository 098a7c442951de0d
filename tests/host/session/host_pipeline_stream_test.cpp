#include <algorithm>
#include <set>
#include <vector>

#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/host/rate_controller.hpp"
#include "KavriMac/wire/capability.hpp"
#include "platform/activity/simulated_process_activities.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/events/simulated_events.hpp"
#include "tests/host/session/capture_fixture.hpp"

namespace kavri::testing {
namespace {

class HostPipelineStreamTest : public HostPipelineCaptureTest {
protected:
    void SetUp() override {
        SimulatedProcessActivities::shared().reset();
        SimulatedCodecs::reset();
        SimulatedCodecs::setBitRatesRecorded(true);
        HostPipelineCaptureTest::SetUp();
    }

    void TearDown() override {
        HostPipelineCaptureTest::TearDown();
        SimulatedCodecs::reset();
        SimulatedEvents::shared().reset();
        SimulatedProcessActivities::shared().reset();
    }

    // Every bit rate a session was told after it was set up, and the rate each was set up with.
    static std::vector<int> bitRates() { return SimulatedCodecs::bitRateChanges(); }
    static std::vector<int> setupRates() { return SimulatedCodecs::startingBitRates(); }

    // While held, the sessions' outputs wait, as from a slow encoder, until their owner asks for
    // them all or the hold ends.
    static void holdOutputs(bool holding) { SimulatedCodecs::setEncodedFramesHeld(holding); }

    std::size_t keyframes(const TestDevice& device, std::size_t from = 0) const {
        return static_cast<std::size_t>(std::count_if(device.videos().begin() + static_cast<std::ptrdiff_t>(from),
                                                      device.videos().end(),
                                                      [](const WireHeader& header) { return header.keyframe(); }));
    }
};

// The rate controller decides on acknowledgements only, and what it decides reaches the encoder
// in place: the stream keeps its one key frame.
TEST_F(HostPipelineStreamTest, AcknowledgementsSetTheEncodersBitRateInPlace) {
    auto& device = helloDevice(features());
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 4; }));
    ASSERT_TRUE(streamUntil([&] { return bitRates().size() >= 3; }));
    // No acknowledgement, no decision: the status a second later shows the rate told last.
    device.acknowledgesVideo = false;
    const auto sampled = video().sampledAt;
    ASSERT_TRUE(streamUntil([&] { return video().sampledAt != sampled; }));
    auto told = bitRates();
    for (std::size_t i = 1; i < told.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(told[i], told[i - 1]);
    }
    EXPECT_EQ(told.back(), video().bitRate);
    EXPECT_EQ(keyframes(device), 1u);
    EXPECT_TRUE(device.videos().front().keyframe());
}

TEST_F(HostPipelineStreamTest, WithoutAcknowledgementsTheBitRateStays) {
    auto& device = helloDevice(features());
    device.acknowledgesVideo = false;
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 2; }));
    advance(4.0);
    settle();
    EXPECT_TRUE(bitRates().empty());
}

// The pointer staying on another display moves capture there, and back: each move goes on with
// a key frame from a new encoder and "ready" again for a device that asked for a size. Once the
// screen is still nothing stays outstanding, so the watchdog never ends the session.
TEST_F(HostPipelineStreamTest, CaptureRestartsLeaveNoPhantomFrame) {
    using Display = SimulatedDisplays::Display;
    SimulatedDisplays::shared().setDisplays(
        {Display{1, Rect{{0, 0}, {1920, 1080}}}, Display{2, Rect{{1920, 0}, {1280, 720}}}}, 1);
    SimulatedEvents::shared().setPointer({100, 100});
    auto& device = helloDevice(features());
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 6; }));
    const auto streams = SimulatedScreen::shared().runningStreams();

    std::size_t readies = 1;
    for (Point pointer : {Point{2500, 300}, Point{100, 100}}) {
        SCOPED_TRACE(pointer.x);
        const auto before = device.videos().size();
        // A slow encoder: what it has not given back when capture moves (one picture at most, as
        // the cadence hands it no more) comes out as it retires. Whatever of it is not sent
        // before the new encoder takes over must not stay outstanding.
        holdOutputs(true);
        SimulatedEvents::shared().setPointer(pointer);
        advance(0.5);
        holdOutputs(false);
        ASSERT_TRUE(streamUntil([&] { return keyframes(device, before) >= 1 && device.videos().size() >= before + 6; }));
        EXPECT_EQ(device.received(Control::Kind::ready).size(), ++readies);
        // The running source was retargeted, not replaced.
        EXPECT_EQ(SimulatedScreen::shared().runningStreams(), streams);
        EXPECT_EQ(SimulatedProcessActivities::shared().held().size(), 1u);
        auto restart = std::find_if(device.videos().begin() + static_cast<std::ptrdiff_t>(before),
                                    device.videos().end(), [](const WireHeader& header) { return header.keyframe(); });
        PayloadDecoder decoder(VideoCodec::h264);
        auto first = decoder.decode(device.videoPayloads()[static_cast<std::size_t>(restart - device.videos().begin())]);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->width, 640);
        EXPECT_EQ(first->height, 360);
    }
    for (std::size_t i = 1; i < device.videos().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(device.videos()[i].sequence(), device.videos()[i - 1].sequence());
    }

    // The encoders answer in real time: let them, while the still screen's repeats run out.
    SimulatedScreen::shared().setStill(true);
    const auto sampled = video().sampledAt;
    ASSERT_TRUE(streamUntil([&] {
        return video().sampledAt != sampled && video().inFlight == 0 && video().counters.submitted == video().counters.encodedCompletions;
    }));
    EXPECT_LE(statuses.back().frames, video().counters.submitted);
    // Only video may fall silent: the device keeps pinging, as a real one does.
    for (int second = 0; second < 10; ++second) {
        device.ping();
        advance(1.0);
    }
    settle();
    EXPECT_FALSE(device.isClosed());
    EXPECT_TRUE(device.received(Control::Kind::failure).empty());
    EXPECT_EQ(video().inFlight, 0);
    EXPECT_TRUE(statuses.back().screenConnected);
}

// While it streams the pipeline holds off idle sleep, and lets go when it closes.
TEST_F(HostPipelineStreamTest, StreamingHoldsOneActivityUntilTheConnectionCloses) {
    auto& activities = SimulatedProcessActivities::shared();
    auto& device = helloDevice(features());
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 2; }));
    ASSERT_EQ(activities.held().size(), 1u);
    EXPECT_EQ(activities.held()[0].reason, "Kavri streaming");
    EXPECT_TRUE(activities.held()[0].options.userInitiated);
    EXPECT_TRUE(activities.held()[0].options.latencyCritical);
    EXPECT_TRUE(activities.idleSleepPrevented());

    device.close();
    ASSERT_TRUE(runUntil([&] { return !closedPipelines.empty(); }));
    EXPECT_TRUE(activities.held().empty());
    EXPECT_EQ(activities.begun(), 1);
}

// A device that only steers the pointer streams nothing and holds nothing.
TEST_F(HostPipelineStreamTest, AnInputDeviceHoldsNoActivity) {
    auto& device = helloDevice(TestDevice::identity(randomUuid(), DeviceKind::iPhone) + ";" +
                               std::string(Capability::inputOnly));
    ASSERT_TRUE(runUntil([&] { return !device.received(Control::Kind::ready).empty(); }));
    advance(0.5);
    EXPECT_TRUE(SimulatedProcessActivities::shared().held().empty());
}

// A still screen: the cadence sends the last picture again a few times; every frame, repeats
// included, is stamped at least one frame interval after the one before.
TEST_F(HostPipelineStreamTest, RepeatsOfAStillPictureGetRisingTimestamps) {
    auto& device = helloDevice(features());
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 4; }));
    SimulatedScreen::shared().setStill(true);
    const auto sampled = video().sampledAt;
    ASSERT_TRUE(streamUntil([&] {
        return video().sampledAt != sampled && video().counters.repeatedSubmissions >= 2 && video().inFlight == 0 &&
               static_cast<std::int64_t>(device.videos().size()) == video().counters.submitted;
    }));
    const std::uint64_t interval = (1'000'000'000 + 59) / 60;
    for (std::size_t i = 1; i < device.videos().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(device.videos()[i].timestamp(), device.videos()[i - 1].timestamp() + interval);
    }
    // The repeats are the last picture captured, again.
    PayloadDecoder decoder(VideoCodec::h264);
    std::vector<std::uint32_t> markers;
    for (const auto& payload : device.videoPayloads()) {
        auto picture = decoder.decode(payload);
        ASSERT_TRUE(picture && picture->marker);
        markers.push_back(*picture->marker);
    }
    const auto repeats = static_cast<std::size_t>(video().counters.repeatedSubmissions);
    ASSERT_LT(repeats, markers.size());
    for (std::size_t i = markers.size() - repeats; i < markers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(markers[i], markers[markers.size() - repeats - 1]);
    }
    EXPECT_FALSE(device.videos().back().keyframe());
}

// Moving capture keeps the rate controller, and what it learnt, when codec, rate and picture
// size stay; a new picture size starts a new one at its own start rate.
TEST_F(HostPipelineStreamTest, ARestartKeepsTheRateControllerOnlyForTheSameStream) {
    struct Row {
        const char* name;
        Rect second;
        int width;
        int height;
        bool carried;
    };
    using Display = SimulatedDisplays::Display;
    for (const Row& row : {Row{"same size", Rect{{1920, 0}, {1920, 1080}}, 640, 360, true},
                           Row{"another size", Rect{{1920, 0}, {1280, 1024}}, 450, 360, false}}) {
        SCOPED_TRACE(row.name);
        SimulatedDisplays::shared().setDisplays({Display{1, Rect{{0, 0}, {1920, 1080}}}, Display{2, row.second}}, 1);
        SimulatedEvents::shared().setPointer({100, 100});
        SimulatedCodecs::setBitRatesRecorded(true);
        auto& device = helloDevice(features());
        ASSERT_TRUE(streamUntil([&] { return bitRates().size() >= 2; }));
        // Without acknowledgements the rate stays where it was last told.
        device.acknowledgesVideo = false;
        const auto learnt = bitRates().back();
        SimulatedEvents::shared().setPointer({2500, 300});
        ASSERT_TRUE(streamUntil([&] { return setupRates().size() >= 2; }));
        ASSERT_TRUE(runUntil([&] { return device.received(Control::Kind::ready).size() >= 2; }));
        const auto ready = device.received(Control::Kind::ready).back();
        EXPECT_EQ(ready.x, row.width);
        EXPECT_EQ(ready.y, row.height);
        const auto fresh = RateController(VideoCodec::h264, 60, std::int64_t{row.width} * row.height, 16).bitRate();
        EXPECT_EQ(setupRates()[1], row.carried ? learnt : fresh);
        EXPECT_NE(learnt, fresh);
        const auto closedBefore = closedPipelines.size();
        device.close();
        ASSERT_TRUE(runUntil([&] { return closedPipelines.size() > closedBefore; }));
        devices.clear();
        settle();
    }
}

// A recorder installed while the pipeline streams reaches its capture source and encoder too;
// taken away, nothing more is recorded.
TEST_F(HostPipelineStreamTest, ARecorderInstalledWhileStreamingReachesSourceAndEncoder) {
    auto& device = helloDevice(features());
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 4; }));
    auto recorder = std::make_shared<VideoFrameTraceRecorder>(VideoFrameTraceRole::host, "R2", 20000, true);
    session->configure(recorder);
    auto stages = [&] {
        std::set<VideoFrameTraceStage> seen;
        for (const auto& record : recorder->snapshot().records) seen.insert(record.stage);
        return seen;
    };
    const std::set<VideoFrameTraceStage> expected = {
        VideoFrameTraceStage::sourcePTS,       VideoFrameTraceStage::sourceMarkerObserved,
        VideoFrameTraceStage::encodeCallback,  VideoFrameTraceStage::captureArrival,
        VideoFrameTraceStage::sendCall,        VideoFrameTraceStage::transportSubmitted,
        VideoFrameTraceStage::acknowledgementReceived};
    // Frames already inside the encoder or on their way when the recorder came carry no token,
    // and a slow encoder holds up to a whole window of them: stream until a traced one is back,
    // however many that takes.
    auto missing = [&] {
        std::vector<VideoFrameTraceStage> left;
        auto seen = stages();
        for (auto stage : expected)
            if (!seen.count(stage)) left.push_back(stage);
        return left;
    };
    if (!streamUntil([&] { return missing().empty(); }))
        for (auto stage : missing()) ADD_FAILURE() << "no " << toString(stage);

    session->configure(nullptr);
    settle();
    const auto removedAt = VideoFrameTraceRecorder::now();
    auto before = device.videos().size();
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= before + 6; }));
    // What was under way may still finish its records; nothing new begins.
    for (const auto& record : recorder->snapshot().records) {
        if (record.atUptimeNanoseconds <= removedAt) continue;
        SCOPED_TRACE(toString(record.stage));
        EXPECT_FALSE(record.stage == VideoFrameTraceStage::captureArrival ||
                     record.stage == VideoFrameTraceStage::hostCadenceTick ||
                     record.stage == VideoFrameTraceStage::sourcePTS ||
                     record.stage == VideoFrameTraceStage::encodeCallReturned);
    }
}

}  // namespace
}  // namespace kavri::testing
