/*
 * Checks which of several devices may drive input at a time. Each admit() call gives a device, a
 * time and whether the current owner is holding something down, and returns accept, drop, or
 * accept with the previous owner's hold to be released. The time since the owner's last accepted
 * input decides a handover, and leave() gives ownership up without any wait.
 */
#include "KavriMac/input/input_arbiter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kavri {
namespace {

using Arbiter = InputArbiter<std::string>;
using Decision = Arbiter::Decision;
// Typed as Decision, so that they compare directly with what admit() returns.
const Decision accept = Arbiter::Accept{};
const Decision drop = Arbiter::Drop{};
Decision acceptReleasing(std::string previous) { return Arbiter::AcceptReleasing{std::move(previous)}; }

TEST(InputArbiter, HandoverTable) {
    struct Row {
        const char* name;
        double secondDeviceAt;
        bool firstHolding;
        Decision decision;
        std::string ownerAfter;
    };
    // A's input at 10.0 is accepted first in every row.
    const std::vector<Row> rows{
        {"too soon", 10.1, false, drop, "A"},
        {"quiet long enough", 10.15, false, accept, "B"},
        {"later still", 12.0, false, accept, "B"},
        {"holding, too soon", 11.9, true, drop, "A"},
        {"holding, abandoned", 12.0, true, acceptReleasing("A"), "B"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Arbiter arbiter;
        EXPECT_EQ(arbiter.admit("A", 10.0, false), accept);
        EXPECT_EQ(arbiter.admit("B", row.secondDeviceAt, row.firstHolding), row.decision);
        EXPECT_EQ(arbiter.owner(), row.ownerAfter);
    }
}

TEST(InputArbiter, BothThresholdsAreInclusive) {
    Arbiter idle;
    // Starting at 0.0 makes the quiet time equal the threshold exactly, with no rounding from a
    // subtraction.
    idle.admit("A", 0.0, false);
    EXPECT_EQ(idle.admit("B", Arbiter::idleHandover, false), accept);
    Arbiter holding;
    holding.admit("A", 0.0, false);
    EXPECT_EQ(holding.admit("B", std::nextafter(Arbiter::abandonedHold, 0.0), true), drop);
    EXPECT_EQ(holding.admit("B", Arbiter::abandonedHold, true), acceptReleasing("A"));
}

TEST(InputArbiter, UnmeasurableQuietHandsNothingOver) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (bool holding : {false, true}) {
        SCOPED_TRACE(holding ? "owner holding" : "owner idle");
        Arbiter arbiter;
        arbiter.admit("A", 10.0, false);
        // A NaN time must leave both owner and last input untouched, or later quiet could not be
        // measured.
        EXPECT_EQ(arbiter.admit("B", nan, holding), drop);
        EXPECT_EQ(arbiter.owner(), "A");
        EXPECT_EQ(arbiter.lastInput(), 10.0);
    }
}

TEST(InputArbiter, DroppedInputRefreshesNoOne) {
    Arbiter arbiter;
    arbiter.admit("A", 10.0, false);
    EXPECT_EQ(arbiter.admit("B", 10.1, false), drop);
    EXPECT_EQ(arbiter.admit("B", 10.14, false), drop);
    EXPECT_EQ(arbiter.lastInput(), 10.0);
    // Quiet runs from A's input at 10.0, so B's own dropped attempt at 10.14 does not delay it.
    EXPECT_EQ(arbiter.admit("B", 10.15, false), accept);
    // Now B owns input and A has to wait out B's quiet.
    EXPECT_EQ(arbiter.admit("A", 10.2, false), drop);
    EXPECT_EQ(arbiter.admit("B", 10.2, true), accept);
    EXPECT_EQ(arbiter.admit("A", 12.2, true), acceptReleasing("B"));
}

TEST(InputArbiter, OwnerIsAlwaysAcceptedAndRefreshed) {
    Arbiter arbiter("A");
    EXPECT_EQ(arbiter.lastInput(), 0);
    EXPECT_EQ(arbiter.admit("A", 5.0, true), accept);
    EXPECT_EQ(arbiter.lastInput(), 5.0);
    // Only 1.9 seconds after A's input at 5.0; measured from the initial 0, this would have been a
    // handover.
    EXPECT_EQ(arbiter.admit("B", 6.9, true), drop);
}

TEST(InputArbiter, LeavingHandsInputOverAtOnce) {
    Arbiter arbiter;
    arbiter.admit("A", 10.0, false);
    arbiter.leave("B");  // not the owner: nothing changes
    EXPECT_EQ(arbiter.owner(), "A");
    EXPECT_EQ(arbiter.admit("B", 10.01, false), drop);
    arbiter.leave("A");
    EXPECT_EQ(arbiter.owner(), std::nullopt);
    EXPECT_EQ(arbiter.lastInput(), 10.0);
    // With no owner, neither the 0.02 second gap nor the holding flag matters, and there is no one
    // to release.
    EXPECT_EQ(arbiter.admit("B", 10.02, true), accept);
    EXPECT_EQ(arbiter.owner(), "B");
}

}  // namespace
}  // namespace kavri
