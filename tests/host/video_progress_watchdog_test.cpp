/*
 * Checks when unacknowledged video counts as a stall. Frames enter with sent() and leave through
 * acknowledged(), discard() or reset(), and isStalled() compares the time since the clock last
 * started with a timeout. Times are passed in as plain numbers, so nothing waits. An
 * acknowledgement restarts the clock; repeated sends and discards do not.
 */
#include "KavriMac/host/video_progress_watchdog.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavri {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(VideoProgressWatchdog, StallsOnlyWithVideoOutstandingForTheWholeTimeout) {
    VideoProgressWatchdog watchdog;
    EXPECT_FALSE(watchdog.isStalled(1000, 8));
    watchdog.sent(1, 10);
    watchdog.sent(2, 12);  // the clock runs from the first send
    EXPECT_FALSE(watchdog.isStalled(17.9, 8));
    EXPECT_TRUE(watchdog.isStalled(18, 8));
    // Progress restarts the clock at the acknowledgement's time, 18, not at frame 2's send time of
    // 12, so the next stall falls at 18 + 8 = 26.
    EXPECT_TRUE(watchdog.acknowledged(1, 18));
    EXPECT_FALSE(watchdog.isStalled(25.9, 8));
    EXPECT_TRUE(watchdog.isStalled(26, 8));
    EXPECT_TRUE(watchdog.acknowledged(2, 26));
    EXPECT_EQ(watchdog.pendingCount(), 0U);
    EXPECT_FALSE(watchdog.isStalled(10000, 8));
}

TEST(VideoProgressWatchdog, AcknowledgementEveryFiveSecondsKeepsItAlive) {
    VideoProgressWatchdog watchdog;
    std::uint32_t next = 0;
    watchdog.sent(next++, 0);
    watchdog.sent(next++, 0);
    for (double t = 5; t <= 60; t += 5) {
        watchdog.sent(next++, t - 1);
        // The first turn sends frame 2 and acknowledges frame 0, leaving 1 and 2. Two frames stay
        // outstanding after every turn, so progress alone holds the stall off, not an empty list.
        EXPECT_TRUE(watchdog.acknowledged(next - 3, t));
        EXPECT_FALSE(watchdog.isStalled(t + 4.9, 8)) << t;
    }
}

TEST(VideoProgressWatchdog, RefusesUnknownAcknowledgementsAndOddTimes) {
    VideoProgressWatchdog watchdog;
    EXPECT_FALSE(watchdog.acknowledged(1, 1));
    watchdog.sent(1, nan);
    EXPECT_EQ(watchdog.pendingCount(), 0U);
    watchdog.sent(1, 1);
    watchdog.sent(1, 5);  // again: the clock keeps its start
    EXPECT_EQ(watchdog.pendingCount(), 1U);
    // 1 + 8 = 9; had the second send restarted the clock, the stall would come only at 13.
    EXPECT_TRUE(watchdog.isStalled(9, 8));
    EXPECT_FALSE(watchdog.acknowledged(1, nan));
    EXPECT_FALSE(watchdog.acknowledged(1, -infinity));
    EXPECT_FALSE(watchdog.acknowledged(2, 6));
    EXPECT_EQ(watchdog.pendingCount(), 1U);
    // A timeout that is zero, negative or not finite reports no stall, even with a frame long
    // outstanding.
    for (double timeout : {0.0, -1.0, nan, infinity}) EXPECT_FALSE(watchdog.isStalled(100, timeout)) << timeout;
    EXPECT_FALSE(watchdog.isStalled(nan, 8));
    EXPECT_FALSE(watchdog.isStalled(infinity, 8));
}

TEST(VideoProgressWatchdog, ResetForgetsEverything) {
    VideoProgressWatchdog watchdog;
    watchdog.sent(1, 1);
    watchdog.reset();
    EXPECT_EQ(watchdog.pendingCount(), 0U);
    EXPECT_FALSE(watchdog.isStalled(100, 8));
    watchdog.sent(2, 50);
    EXPECT_FALSE(watchdog.isStalled(57, 8));
    EXPECT_TRUE(watchdog.isStalled(58, 8));
}

}  // namespace
}  // namespace kavri

namespace kavri {
namespace {

// A frame that will never be sent is forgotten without counting as progress: the frames still
// outstanding keep their clock, and with none left nothing stalls.
TEST(VideoProgressWatchdog, DiscardIsNoProgress) {
    VideoProgressWatchdog watchdog;
    watchdog.sent(1, 1);
    watchdog.sent(2, 2);
    watchdog.discard(2);
    watchdog.discard(7);  // never sent
    EXPECT_EQ(watchdog.pendingCount(), 1U);
    // Dropping frame 2 leaves the clock at frame 1's send: 1 + 8 = 9.
    EXPECT_TRUE(watchdog.isStalled(9, 8));
    watchdog.discard(1);
    EXPECT_EQ(watchdog.pendingCount(), 0U);
    EXPECT_FALSE(watchdog.isStalled(100, 8));
    // Once discards have emptied the list, the next send starts a new clock: 50 + 8 = 58.
    watchdog.sent(3, 50);
    EXPECT_FALSE(watchdog.isStalled(57, 8));
    EXPECT_TRUE(watchdog.isStalled(58, 8));
}

}  // namespace
}  // namespace kavri
