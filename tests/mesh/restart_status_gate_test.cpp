/*
 * Checks a gate that, once begun, holds statuses back until the state is Running or has stayed
 * NeedsLogin for ten seconds; either one passes and ends the gate. The caller passes in every time
 * as plain seconds, so no clock or waiting is involved. A gate that was never begun lets all
 * statuses through.
 */
#include "KavriMac/mesh/restart_status_gate.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

struct Offer {
    std::optional<std::string> state;
    double at;
    bool expected;
};

// Feeds the rows to one gate in order, so the answer expected of a row depends on the rows before
// it.
void offer(RestartStatusGate& gate, std::initializer_list<Offer> offers) {
    for (const auto& row : offers) {
        SCOPED_TRACE(row.state.value_or("(none)") + " at " + std::to_string(row.at));
        EXPECT_EQ(gate.shouldPublish(row.state, row.at), row.expected);
    }
}

TEST(RestartStatusGate, NeedsLoginPassesAfterTenSecondsInARow) {
    RestartStatusGate gate;
    gate.begin(100);
    // The run starts at 100, not at begin: 109.9 is 9.9 seconds in and held, 110 is exactly ten
    // and passes.
    offer(gate, {{"Starting", 100, false}, {"NeedsLogin", 100, false}, {"NeedsLogin", 109.9, false},
                 {"NeedsLogin", 110, true}});
    EXPECT_FALSE(gate.active());
    EXPECT_EQ(gate.startedAt(), std::nullopt);
    EXPECT_EQ(gate.loginSince(), std::nullopt);
}

TEST(RestartStatusGate, AnotherStateOrNoneRestartsTheRun) {
    for (std::optional<std::string> between : {std::optional<std::string>("Starting"), std::optional<std::string>()}) {
        SCOPED_TRACE(between.value_or("(none)"));
        RestartStatusGate gate;
        gate.begin(0);
        // The run counts from 8, so it passes at 18. Counted from 0, it would already have passed
        // at 17.9.
        offer(gate, {{"NeedsLogin", 0, false}, {between, 5, false}, {"NeedsLogin", 8, false},
                     {"NeedsLogin", 17.9, false}, {"NeedsLogin", 18, true}});
    }
}

TEST(RestartStatusGate, RunningPassesAndEnds) {
    RestartStatusGate gate;
    gate.begin(0);
    // The state is compared with its case, so "running" is held. The last row passes because
    // Running ended the gate.
    offer(gate, {{"NeedsLogin", 1, false}, {"running", 2, false}, {"Running", 3, true}, {std::nullopt, 4, true}});
}

TEST(RestartStatusGate, OverdueAfterThirtySecondsWithoutEnding) {
    RestartStatusGate gate;
    EXPECT_FALSE(gate.overdue(1000));
    gate.begin(50);
    // Begun at 50, the gate is overdue from 80 on, the bound included. Being overdue changes
    // nothing by itself: statuses are still held until end is called.
    EXPECT_FALSE(gate.overdue(79.9));
    EXPECT_TRUE(gate.overdue(80));
    EXPECT_TRUE(gate.active());
    offer(gate, {{"Starting", 81, false}});
    gate.end();
    EXPECT_FALSE(gate.overdue(200));
}

TEST(RestartStatusGate, InactiveGatePassesEverythingUnchanged) {
    RestartStatusGate gate;
    offer(gate, {{std::nullopt, 0, true}, {"NeedsLogin", 1, true}, {"Stopped", 2, true}});
    EXPECT_EQ(gate.loginSince(), std::nullopt);
}

}  // namespace
}  // namespace kavri
