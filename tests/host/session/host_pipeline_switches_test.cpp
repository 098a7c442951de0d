#include <cstdlib>

#include "KavriMac/host/host_pipeline.hpp"
#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

// The process-wide switches are read once, so this process of its own sets them before any
// pipeline reads them.
class HostPipelineSwitchesTest : public SessionTest {
protected:
    void SetUp() override {
        ::setenv("KAVRI_SEND_PACING", "0", 1);
        ::setenv("KAVRI_LOW_LATENCY_RC", "0", 1);
        SessionTest::SetUp();
        listen();
    }
};

TEST_F(HostPipelineSwitchesTest, ZeroTurnsPacingAndLowLatencyOffForTheProcess) {
    auto& device = helloDevice(TestDevice::identity(randomUuid(), DeviceKind::iPad));
    ASSERT_TRUE(streamUntil([&] { return device.videos().size() >= 4; }));
    EXPECT_FALSE(HostVideoStream::sendPacingEnabled());
    EXPECT_FALSE(HostVideoStream::lowLatencyRateControl());
    // The encoder was asked for hardware without low-latency rate control, at the first try.
    auto prepared = StandInEncoder::prepared();
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_TRUE(prepared[0].requiresHardware);
    EXPECT_FALSE(prepared[0].lowLatency);
    // Read once: a later change goes unseen.
    ::setenv("KAVRI_SEND_PACING", "1", 1);
    ::unsetenv("KAVRI_LOW_LATENCY_RC");
    EXPECT_FALSE(HostVideoStream::sendPacingEnabled());
    EXPECT_FALSE(HostVideoStream::lowLatencyRateControl());
    for (std::size_t i = 0; i < device.videos().size(); ++i) EXPECT_EQ(device.videos()[i].sequence(), i);
}

}  // namespace
}  // namespace kavri::testing
