/*
 * Checks which activities hold off idle sleep and how they end. The tests begin activities through
 * ProcessActivities::current(), keep the returned handle, and end an activity by resetting that
 * handle; the outcome is read from the simulated table. That table is shared across the process,
 * so the fixture clears it before and after each test to keep counts and indexes predictable.
 */
#include "platform/activity/simulated_process_activities.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

class ProcessActivitiesTest : public ::testing::Test {
protected:
    void SetUp() override { activities().reset(); }
    void TearDown() override { activities().reset(); }
    static SimulatedProcessActivities& activities() { return SimulatedProcessActivities::shared(); }
};

TEST_F(ProcessActivitiesTest, TheProcessUsesTheSimulatedTable) {
    EXPECT_EQ(&ProcessActivities::current(), &activities());
}

TEST_F(ProcessActivitiesTest, IdleSleepIsHeldOffOnlyWhileAUserInitiatedActivityRuns) {
    // The first flag decides idle sleep and the second is latencyCritical, so {false, true} leaves
    // sleep allowed and {true, true} prevents it.
    auto latency = ProcessActivities::current().beginActivity({false, true}, "latency only");
    EXPECT_FALSE(activities().idleSleepPrevented());
    auto streaming = ProcessActivities::current().beginActivity({true, true}, "Kavri streaming");
    EXPECT_TRUE(activities().idleSleepPrevented());
    ASSERT_EQ(activities().held().size(), 2u);
    EXPECT_EQ(activities().held()[1].reason, "Kavri streaming");
    EXPECT_TRUE(activities().held()[1].options.latencyCritical);

    streaming.reset();
    EXPECT_FALSE(activities().idleSleepPrevented());
    ASSERT_EQ(activities().held().size(), 1u);
    EXPECT_EQ(activities().held()[0].reason, "latency only");
    latency.reset();
    EXPECT_TRUE(activities().held().empty());
    // begun() counts starts, so it stays at 2 after both activities have ended.
    EXPECT_EQ(activities().begun(), 2);
}

// Two holds of the same kind are two activities: ending one leaves the other in force.
TEST_F(ProcessActivitiesTest, EachActivityEndsOnlyItself) {
    auto first = ProcessActivities::current().beginActivity({true, false}, "a");
    auto second = ProcessActivities::current().beginActivity({true, false}, "a");
    first.reset();
    EXPECT_TRUE(activities().idleSleepPrevented());
    second.reset();
    EXPECT_FALSE(activities().idleSleepPrevented());
}

// An activity that outlives a reset ends without touching what was begun after it.
TEST_F(ProcessActivitiesTest, AnActivityFromBeforeAResetEndsHarmlessly) {
    auto old = ProcessActivities::current().beginActivity({true, false}, "old");
    activities().reset();
    auto fresh = ProcessActivities::current().beginActivity({true, false}, "fresh");
    // "fresh" now sits at index 0, where "old" was, so ending by position instead of identity
    // would remove the wrong one.
    old.reset();
    ASSERT_EQ(activities().held().size(), 1u);
    EXPECT_EQ(activities().held()[0].reason, "fresh");
}

}  // namespace
}  // namespace kavri
