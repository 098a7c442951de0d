/*
 * Drives a HandshakeThrottle with invented dates, so blocking, expiry and eviction are checked
 * without waiting. A test feeds failures for a source text into recordFailure, then asks isBlocked
 * or reads entries(). Call order matters, because isBlocked itself drops an entry that has aged
 * out or whose block has ended. Together the expectations fix eight failures within 60 seconds as
 * the trigger, 300 seconds as the block and 256 sources as the capacity.
 */
#include "KavriMac/direct/handshake_throttle.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

const CalendarDate start = CalendarDate::fromUnixSeconds(1'800'000'000);

CalendarDate at(double seconds) { return start.adding(seconds); }

TEST(HandshakeThrottle, EighthFailureInsideTheWindowBlocksFor300Seconds) {
    HandshakeThrottle throttle;
    for (int second = 0; second < 7; ++second) {
        throttle.recordFailure("192.168.1.20", at(second));
        EXPECT_FALSE(throttle.isBlocked("192.168.1.20", at(second)));
    }
    throttle.recordFailure("192.168.1.20", at(7));
    EXPECT_TRUE(throttle.isBlocked("192.168.1.20", at(7)));
    EXPECT_FALSE(throttle.isBlocked("192.168.1.21", at(7)));
    EXPECT_TRUE(throttle.isBlocked("192.168.1.20", at(306.9)));
    // Failures during the block neither count nor extend it.
    throttle.recordFailure("192.168.1.20", at(100));
    EXPECT_TRUE(throttle.isBlocked("192.168.1.20", at(306.9)));
    // The block began at 7 s, so it ends at 7 + 300 = 307 s, and that instant is already free. Had
    // the failure at 100 s extended it, it would run to 400 s.
    EXPECT_FALSE(throttle.isBlocked("192.168.1.20", at(307)));
    EXPECT_TRUE(throttle.entries().empty());
}

TEST(HandshakeThrottle, FailureExactlyOneWindowOldNoLongerCounts) {
    HandshakeThrottle throttle;
    throttle.recordFailure("a", at(0));
    for (int index = 1; index < 7; ++index) throttle.recordFailure("a", at(30 + index));
    // The failure from 0 s is now exactly 60 s old and drops out, leaving 31 to 36 s plus this
    // one: seven, one short of a block.
    throttle.recordFailure("a", at(60));
    EXPECT_FALSE(throttle.isBlocked("a", at(60)));
    EXPECT_EQ(throttle.entries().at("a").failures.size(), 7u);
    throttle.recordFailure("a", at(60.5));
    EXPECT_TRUE(throttle.isBlocked("a", at(60.5)));
}

TEST(HandshakeThrottle, AfterABlockCountingStartsAgain) {
    HandshakeThrottle throttle;
    for (int index = 0; index < 8; ++index) throttle.recordFailure("a", at(index));
    ASSERT_TRUE(throttle.isBlocked("a", at(10)));
    // Seven failures, at 400 to 406 s, after the first block ended at 307 s. None of the earlier
    // eight may count towards these.
    for (int index = 0; index < 7; ++index) throttle.recordFailure("a", at(400 + index));
    EXPECT_FALSE(throttle.isBlocked("a", at(407)));
    throttle.recordFailure("a", at(407));
    EXPECT_TRUE(throttle.isBlocked("a", at(407)));
    EXPECT_FALSE(throttle.isBlocked("a", at(707)));
}

TEST(HandshakeThrottle, CountingEntryAgesOut) {
    HandshakeThrottle throttle;
    throttle.recordFailure("a", at(0));
    EXPECT_FALSE(throttle.isBlocked("a", at(59.9)));
    EXPECT_EQ(throttle.entries().size(), 1u);
    EXPECT_FALSE(throttle.isBlocked("a", at(60)));
    EXPECT_TRUE(throttle.entries().empty());
}

std::string source(int index) {
    char text[16];
    // Zero padding makes text order equal number order, which the key-order eviction below relies
    // on.
    std::snprintf(text, sizeof text, "s%03d", index);
    return text;
}

TEST(HandshakeThrottle, FullTableEvictsTheOldestLastFailureThenTheFirstKey) {
    HandshakeThrottle throttle;
    // s000 and s001 share the oldest date; s001 is refreshed later, so s000 goes first.
    for (int index = 0; index < 256; ++index) throttle.recordFailure(source(index), at(index < 2 ? 0 : 1));
    throttle.recordFailure(source(1), at(2));
    ASSERT_EQ(throttle.entries().size(), 256u);
    throttle.recordFailure(source(5), at(3));  // already present: nothing evicted
    EXPECT_EQ(throttle.entries().size(), 256u);
    throttle.recordFailure("new", at(3));
    EXPECT_EQ(throttle.entries().size(), 256u);
    EXPECT_FALSE(throttle.entries().contains(source(0)));
    EXPECT_TRUE(throttle.entries().contains(source(1)));
    throttle.recordFailure("newer", at(3));
    // Of the many entries last failing at 1 s, the first in key order goes.
    EXPECT_FALSE(throttle.entries().contains(source(2)));
    EXPECT_TRUE(throttle.entries().contains(source(3)));
}

TEST(HandshakeThrottle, AgedOutTableMakesRoomWithoutEvicting) {
    HandshakeThrottle throttle;
    for (int index = 0; index < 255; ++index) throttle.recordFailure(source(index), at(0));
    throttle.recordFailure("recent", at(50));
    // At 61 s the 255 failures from 0 s have expired, while the one from 50 s is 11 s old, so only
    // it and the new one remain.
    throttle.recordFailure("new", at(61));
    EXPECT_EQ(throttle.entries().size(), 2u);
    EXPECT_TRUE(throttle.entries().contains("recent"));
}

TEST(HandshakeThrottle, ClockGoingBackKeepsFailuresAndBlocks) {
    HandshakeThrottle throttle;
    for (int index = 0; index < 7; ++index) throttle.recordFailure("a", at(index));
    // Counts as the eighth failure: stored dates that lie ahead of the given one are kept, not
    // taken for expired.
    throttle.recordFailure("a", at(-3600));
    EXPECT_TRUE(throttle.isBlocked("a", at(-3600)));
    HandshakeThrottle counting;
    for (int index = 0; index < 3; ++index) counting.recordFailure("b", at(index));
    EXPECT_FALSE(counting.isBlocked("b", at(-3600)));
    EXPECT_EQ(counting.entries().at("b").failures.size(), 3u);
}

}  // namespace
}  // namespace kavri
