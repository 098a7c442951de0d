#include "KavriMac/host/send_pacer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavri {
namespace {

TEST(SendPacer, BurstLeavesPointNineIntervalsApartAndNeverHoldsLong) {
    SendPacer pacer(60);
    const double interval = 1.0 / 60;
    const double t = 100.0;
    EXPECT_DOUBLE_EQ(pacer.delay(t), 0);
    EXPECT_NEAR(pacer.delay(t), 0.9 * interval, 1e-12);
    // Its slot would lie 1.8 intervals out, beyond the hold of 1.5: it leaves with the second.
    EXPECT_NEAR(pacer.delay(t), 0.9 * interval, 1e-12);
    EXPECT_NEAR(pacer.delay(t), 0.9 * interval, 1e-12);
    // A little later the next slot lies within the hold again and is taken.
    EXPECT_NEAR(pacer.delay(t + 0.5 * interval), 1.3 * interval, 1e-12);
}

TEST(SendPacer, FrameAtOrAfterTheNextSlotLeavesAtOnce) {
    SendPacer pacer(60);
    const double interval = 1.0 / 60;
    EXPECT_EQ(pacer.delay(10.0), 0);
    EXPECT_EQ(pacer.delay(10.0 + 0.9 * interval), 0);
    EXPECT_EQ(pacer.delay(20.0), 0);
    // A frame slightly early takes the slot it was early for.
    EXPECT_NEAR(pacer.delay(20.0 + 0.5 * interval), 0.4 * interval, 1e-12);
}

TEST(SendPacer, TimeThatIsNotFiniteConsumesNoSlot) {
    SendPacer pacer(30, 10);
    const double interval = 1.0 / 30;
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(pacer.delay(bad), 0);
    }
    EXPECT_EQ(pacer.delay(5.0), 0);
    EXPECT_EQ(pacer.delay(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_NEAR(pacer.delay(5.0), 0.9 * interval, 1e-12);
    EXPECT_NEAR(pacer.delay(5.0), 1.8 * interval, 1e-12);
}

TEST(SendPacer, ResetForgetsTheSchedule) {
    SendPacer pacer(60);
    pacer.delay(1.0);
    pacer.reset();
    EXPECT_EQ(pacer.delay(1.0), 0);
}

TEST(SendPacer, RateBelowOneCountsAsOne) {
    EXPECT_EQ(SendPacer(0).interval(), 1.0);
    EXPECT_EQ(SendPacer(-3).interval(), 1.0);
    EXPECT_DOUBLE_EQ(SendPacer(120).interval(), 1.0 / 120);
}

}  // namespace
}  // namespace kavri
