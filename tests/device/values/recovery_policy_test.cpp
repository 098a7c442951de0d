/*
 * Tests when a lost connection leads to a node restart, how long recovery is shown, and when an
 * incident expires. Times are plain seconds passed in by the caller, measured from the first loss,
 * so no clock is involved. Asking for a step changes the policy when it answers restartNode, so
 * repeated calls have to be read in order.
 */
#include "KavriMac/device/values/recovery_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kavri {
namespace {

using Step = RecoveryPolicy::Step;

TEST(RecoveryPolicy, RestartsAtTwentyEightyAndOneHundredForty) {
    RecoveryPolicy policy;
    policy.lost(100);
    policy.lost(110);  // the first loss stays
    // With the loss at 100, restarts fall due after 20, 80 and 140 seconds. Had the second loss
    // counted, 120 would still be a wait. After three restarts the answer stays wait, even at
    // 1000.
    const std::pair<double, Step> steps[] = {{119.9, Step::wait},       {120, Step::restartNode}, {179.9, Step::wait},
                                             {180, Step::restartNode},  {240, Step::restartNode}, {300, Step::wait},
                                             {1000, Step::wait}};
    for (auto [at, step] : steps) {
        SCOPED_TRACE(at);
        EXPECT_EQ(policy.step(at, true, true, true, false), step);
    }
    // Recovery clears the restarts used, so the next loss gets its first one after 20 seconds
    // again.
    policy.recovered();
    policy.lost(2000);
    EXPECT_EQ(policy.step(2020, true, true, true, false), Step::restartNode);
}

TEST(RecoveryPolicy, NeverRestartsWithoutEverythingInPlaceAndUsesNoRestartThen) {
    RecoveryPolicy policy;
    policy.lost(0);
    EXPECT_EQ(policy.step(30, true, true, false, false), Step::wait);
    EXPECT_EQ(policy.step(30, true, true, true, true), Step::wait);
    EXPECT_EQ(policy.step(30, false, true, true, false), Step::wait);
    EXPECT_EQ(policy.step(30, true, false, true, false), Step::wait);
    EXPECT_EQ(policy.restarts(), 0);
    // The refused steps above used up nothing, so the first restart is still available at the same
    // time.
    EXPECT_EQ(policy.step(30, true, true, true, false), Step::restartNode);
    EXPECT_EQ(RecoveryPolicy().step(1e9, true, true, true, false), Step::wait);  // no incident
}

TEST(RecoveryPolicy, RecoveryDisplayAndExpiry) {
    RecoveryPolicy policy;
    // The first flag shows recovery even without an incident; the second needs a recent loss.
    EXPECT_TRUE(policy.showsRecovery(0, true, false, false));
    EXPECT_FALSE(policy.showsRecovery(0, false, true, false));
    policy.lost(10);
    // Recovery is shown for less than 30 seconds after the loss at 10, so 40 is already outside.
    // The incident itself expires 300 seconds after the loss, with 310 included.
    EXPECT_TRUE(policy.showsRecovery(39.9, false, true, false));
    EXPECT_FALSE(policy.showsRecovery(40, false, true, false));
    EXPECT_FALSE(policy.showsRecovery(20, false, false, false));
    EXPECT_FALSE(policy.showsRecovery(20, false, true, true));
    EXPECT_FALSE(policy.incidentExpired(309.9));
    EXPECT_TRUE(policy.incidentExpired(310));

    RecoveryPolicy immediate(std::nan(""), -5, -1);
    immediate.lost(0);
    EXPECT_EQ(immediate.step(0, true, true, true, false), Step::wait);  // no restarts allowed at all
}

}  // namespace
}  // namespace kavri
