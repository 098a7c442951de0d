#include <algorithm>
#include <vector>

#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/media/cadence_phase.hpp"
#include "platform/codec/stand_in_encoder.hpp"
#include "tests/host/session/capture_fixture.hpp"

namespace kavri::testing {
namespace {

// The pipeline's own capture of the simulated screen into the stand-in encoder on the host's
// clock, which takes as long a picture as the test says.
class HostPipelineCadenceTest : public HostPipelineCaptureTest {
protected:
    void TearDown() override {
        HostPipelineCaptureTest::TearDown();
        StandInEncoder::remove();
    }

    void encodeTaking(double seconds) {
        StandInEncoder::Settings settings;
        settings.encodeSeconds = seconds;
        settings.clock = hostQueue;
        StandInEncoder::install(settings);
    }

    // Streams for `seconds` of the host's time a `step` at a time, noting when each video frame
    // reached the device, to within that step; frames that came before go unnoted.
    void stream(TestDevice& device, double seconds, double step = 1.0 / 60.0) {
        arrivals.resize(device.videos().size(), -1);
        const double until = hostQueue->now() + seconds;
        while (hostQueue->now() < until) {
            advance(step);
            settle();
            while (arrivals.size() < device.videos().size()) arrivals.push_back(hostQueue->now());
        }
    }

    // Capture to arrival of each frame, on the host's clock: the header carries the capture's
    // time, in nanoseconds, as the encoder's timestamp.
    std::vector<double> latencies(const TestDevice& device) const {
        std::vector<double> seconds;
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            if (arrivals[i] >= 0) seconds.push_back(arrivals[i] - static_cast<double>(device.videos()[i].timestamp()) / 1e9);
        }
        return seconds;
    }

    std::vector<double> arrivals;
};

// An encoder slower than the cadence never holds more than one picture: the captures that arrive
// meanwhile replace each other, and a frame reaches the device no later after its capture at the
// end of five seconds than at the start.
TEST_F(HostPipelineCadenceTest, ASlowEncoderHoldsOnePictureAndTheNewestCaptureWaits) {
    encodeTaking(0.030);
    auto& device = helloDevice(features());
    ASSERT_TRUE(streamUntil([&] { return !device.videos().empty(); }));
    stream(device, 5.0);
    EXPECT_EQ(StandInEncoder::mostInside(), static_cast<int>(HostVideoStream::encoderPictures));
    // Every picture takes 30 ms, and the next goes in as the last comes out: 33 a second.
    EXPECT_GE(device.videos().size(), 160u);
    EXPECT_LE(device.videos().size(), 170u);
    EXPECT_GE(video().counters.coalescedCaptures, 120);
    EXPECT_EQ(video().counters.coalescedCaptures, statuses.back().dropped);
    // A capture waits at most one picture's encoding for the encoder, then its own.
    const auto late = latencies(device);
    ASSERT_FALSE(late.empty());
    EXPECT_LE(*std::max_element(late.begin(), late.end()), 2 * 0.030 + 1.0 / 60);
    EXPECT_LT(video().encodeLatencySeconds.value_or(1), 0.035);
    EXPECT_FALSE(device.isClosed());
}

// An encoder that keeps up sees no difference: every capture is encoded in turn under the next
// sequence, each frame is acknowledged, nothing waits on the encoder.
TEST_F(HostPipelineCadenceTest, AnEncoderThatKeepsUpEncodesEveryCapture) {
    encodeTaking(0.005);
    auto& device = helloDevice(features());
    ASSERT_TRUE(streamUntil([&] { return !device.videos().empty(); }));
    stream(device, 2.0);
    ASSERT_GE(device.videos().size(), 110u);
    for (std::size_t i = 0; i < device.videos().size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(device.videos()[i].sequence(), i);
    }
    EXPECT_EQ(video().counters.coalescedCaptures, 0);
    EXPECT_EQ(video().counters.blockedCadenceTicks, 0);
    EXPECT_EQ(video().counters.repeatedSubmissions, 0);
    EXPECT_EQ(video().counters.capturedSubmissions + 1, video().counters.captureArrivals);
    EXPECT_LE(video().inFlight, 2);
    EXPECT_EQ(StandInEncoder::mostInside(), 1);
    // The next tick, the encoding, and the interval the arrival is noted within.
    const auto late = latencies(device);
    ASSERT_FALSE(late.empty());
    EXPECT_LE(*std::max_element(late.begin(), late.end()), 1.0 / 60 + 0.005 + 1.0 / 60);
}

// Whatever phase the cadence timer starts in against the display's refresh, its ticks come to
// follow the captures: after the first second each capture goes to the encoder within a moment
// of its arrival, not up to an interval later.
TEST_F(HostPipelineCadenceTest, TicksComeToFollowTheCaptures) {
    encodeTaking(0.005);
    const double interval = 1.0 / 60;
    for (const double phase : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(phase);
        advance(phase * interval);
        auto& device = helloDevice(features());
        ASSERT_TRUE(streamUntil([&] { return !device.videos().empty(); }));
        stream(device, 1.0);
        const auto settled = latencies(device).size();
        const double step = 0.001;
        stream(device, 0.5, step);
        auto late = latencies(device);
        ASSERT_GT(late.size(), settled + 25);
        late.erase(late.begin(), late.begin() + static_cast<std::ptrdiff_t>(settled));
        // The wait for the tick, the encoding, and the step the arrival is noted within.
        EXPECT_LE(*std::max_element(late.begin(), late.end()), CadencePhase::target + 0.005 + step + 1e-6);
        device.close();
        ASSERT_TRUE(runUntil([&] { return lastStatus() == "연결 대기 중"; }));
        devices.clear();
        arrivals.clear();
        settle();
    }
}

}  // namespace
}  // namespace kavri::testing
