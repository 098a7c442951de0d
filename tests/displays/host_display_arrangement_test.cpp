/*
 * Checks how a display is made the main one by shifting every origin, and how the lease that holds
 * this change gives it back. The lease reaches the system only through a snapshot and an apply
 * callback; FakeMac supplies both over one changeable state, so a test can rearrange displays
 * behind the lease or script a refusal. A lease comes from make or observing, is ended by
 * restoreIfUnchanged or restorePrimary, and on release tries once more if it still holds its
 * change.
 */
#include "KavriMac/displays/host_display_arrangement.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavri {
namespace {

using Restoration = HostDisplayArrangementLease::Restoration;

DisplayLayout::Screen screen(std::uint32_t id, double x, double y, double w, double h) {
    return {id, Rect{{x, y}, {w, h}}};
}

// Built-in display 1 as main, display 2 to its right, the virtual display 9 beyond.
HostDisplayArrangement threeDisplays() {
    return {1, {screen(1, 0, 0, 1920, 1080), screen(2, 1920, 0, 1280, 800), screen(9, 3200, 0, 1366, 1024)}};
}

// The arrangement a scripted Mac shows; `apply` changes it as the system would, unless a test
// scripts another answer.
struct FakeMac {
    // Emptied by a test to act as a system that gives no snapshot.
    std::optional<HostDisplayArrangement> state = threeDisplays();
    // Takes the FakeMac as a parameter instead of capturing it, so a scripted answer can be
    // swapped at any time, even while a lease exists.
    std::function<bool(FakeMac&, const HostDisplayArrangement&)> behaviour = [](FakeMac& mac,
                                                                                const HostDisplayArrangement& to) {
        mac.state = to;
        return true;
    };
    // Records every request before the scripted answer runs, so refused changes are counted as
    // well.
    std::vector<HostDisplayArrangement> applied;

    // Both callbacks capture this, and a lease may still call them on release. The FakeMac must
    // therefore be declared before the lease, so that it is destroyed after it.
    HostDisplayArrangementLease::Snapshot snapshot() {
        return [this] { return state; };
    }
    HostDisplayArrangementLease::Apply apply() {
        return [this](const HostDisplayArrangement& to) {
            applied.push_back(to);
            return behaviour(*this, to);
        };
    }
};

TEST(HostDisplayArrangementTest, PromotionMovesEveryScreenByTheDisplaysOrigin) {
    // Display 9 starts at x = 3200, so every x drops by 3200: 0 becomes -3200, 1920 becomes -1280
    // and 3200 becomes 0. The main display is the one at the origin.
    auto promoted = threeDisplays().promoting(9);
    ASSERT_TRUE(promoted);
    EXPECT_EQ(promoted->mainDisplayID, 9u);
    HostDisplayArrangement expected{
        9, {screen(1, -3200, 0, 1920, 1080), screen(2, -1280, 0, 1280, 800), screen(9, 0, 0, 1366, 1024)}};
    EXPECT_EQ(*promoted, expected);
    EXPECT_EQ(promoted->screens[0].id, 1u) << "order kept";

    // Display 1 already lies at the origin, so the shift is zero.
    auto same = threeDisplays().promoting(1);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->hasSameGeometry(threeDisplays()));
}

TEST(HostDisplayArrangementTest, PromotionRefusesEmptyMissingOrNonFiniteDisplays) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the last two rows display 9 itself is fine. One non-finite origin anywhere is enough to
    // refuse, because the shift applies to every screen.
    struct Row {
        const char* name;
        HostDisplayArrangement arrangement;
    } rows[] = {
        {"zero wide", {1, {screen(1, 0, 0, 1920, 1080), screen(9, 1920, 0, 0, 1024)}}},
        {"zero high", {1, {screen(1, 0, 0, 1920, 1080), screen(9, 1920, 0, 1366, 0)}}},
        {"missing", {1, {screen(1, 0, 0, 1920, 1080)}}},
        {"infinite origin elsewhere", {1, {screen(1, inf, 0, 1920, 1080), screen(9, 1920, 0, 1366, 1024)}}},
        {"nan origin elsewhere", {1, {screen(1, 0, nan, 1920, 1080), screen(9, 1920, 0, 1366, 1024)}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.arrangement.promoting(9));
    }
}

TEST(HostDisplayArrangementTest, EqualityIgnoresListOrderButNotTheMainDisplay) {
    auto reordered = threeDisplays();
    // Screens are matched by id, so exchanging two places in the list changes nothing.
    std::swap(reordered.screens[0], reordered.screens[2]);
    EXPECT_EQ(reordered, threeDisplays());
    reordered.mainDisplayID = 2;
    EXPECT_FALSE(reordered == threeDisplays());
    // Geometry leaves out the main display, which equality includes. That lets a caller tell moved
    // screens from a changed main display.
    EXPECT_TRUE(reordered.hasSameGeometry(threeDisplays()));
    auto fewer = threeDisplays();
    fewer.screens.pop_back();
    EXPECT_FALSE(fewer.hasSameGeometry(threeDisplays()));
}

TEST(HostDisplayArrangementLeaseTest, MakesPrimaryAndPutsTheArrangementBack) {
    FakeMac mac;
    auto lease = HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply());
    ASSERT_TRUE(lease);
    EXPECT_EQ(mac.state->mainDisplayID, 9u);
    EXPECT_TRUE(lease->holds());
    EXPECT_EQ(lease->restoreIfUnchanged(), Restoration::restored);
    EXPECT_EQ(*mac.state, threeDisplays());
    // Nothing is left to undo, so a second call applies nothing; the two recorded requests are the
    // promotion and the put-back.
    EXPECT_EQ(lease->restoreIfUnchanged(), Restoration::unchanged);
    EXPECT_EQ(mac.applied.size(), 2u);
}

TEST(HostDisplayArrangementLeaseTest, HoldsWhatTheSystemShowsNotTheTarget) {
    FakeMac mac;
    // The system lays the displays out its own way: display 2 lands one point lower.
    mac.behaviour = [](FakeMac& m, const HostDisplayArrangement& to) {
        m.state = to;
        // Only the promotion is altered, so the original can still be put back exactly. The lease
        // has to remember the state it read after applying: measured against its target, this one
        // point would look like a change by the user.
        if (to.mainDisplayID == 9) m.state->screens[1].frame.origin.y = 1;
        return true;
    };
    auto lease = HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply());
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->restoreIfUnchanged(), Restoration::restored) << "what it left is what it finds";
}

TEST(HostDisplayArrangementLeaseTest, HalfDoneChangesAreUndoneAndTheLeaseFails) {
    // The field undone tells whether something had changed and a second request, for the original,
    // is expected.
    struct Row {
        const char* name;
        std::function<bool(FakeMac&, const HostDisplayArrangement&)> behaviour;
        bool undone;
    } rows[] = {
        {"moved but main unchanged",
         [](FakeMac& m, const HostDisplayArrangement& to) {
             // Moves the screens but keeps the old main display, so the promotion is only half
             // done although the answer is yes.
             m.state = HostDisplayArrangement{m.state->mainDisplayID, to.screens};
             return true;
         },
         true},
        {"said no but took effect",
         [](FakeMac& m, const HostDisplayArrangement& to) {
             m.state = to;
             // Says no to the promotion alone; the request that undoes it is answered with yes.
             return to.mainDisplayID != 9;
         },
         true},
        {"said yes and nothing moved",
         [](FakeMac&, const HostDisplayArrangement&) { return true; }, false},
        {"said no and nothing moved", [](FakeMac&, const HostDisplayArrangement&) { return false; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeMac mac;
        mac.behaviour = row.behaviour;
        // The answer of apply does not decide the outcome: a yes without effect fails too, and a
        // no that took effect is still undone. What counts is the snapshot taken afterwards.
        EXPECT_FALSE(HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply()));
        EXPECT_EQ(*mac.state, threeDisplays());
        EXPECT_EQ(mac.applied.size(), row.undone ? 2u : 1u);
        if (row.undone) {
            EXPECT_EQ(mac.applied.back(), threeDisplays());
        }
    }
}

TEST(HostDisplayArrangementLeaseTest, FailsWithoutASnapshot) {
    FakeMac mac;
    mac.state.reset();
    // Without a snapshot there would be nothing to go back to, so make gives up before it applies
    // anything.
    EXPECT_FALSE(HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply()));
    EXPECT_TRUE(mac.applied.empty());
}

TEST(HostDisplayArrangementLeaseTest, ForgetsItsChangeWhenTheStateMovedOn) {
    struct Row {
        const char* name;
        std::function<void(HostDisplayArrangement&)> change;
    } rows[] = {
        {"user moved a display", [](HostDisplayArrangement& a) { a.screens[1].frame.origin.y += 100; }},
        {"user chose another main display", [](HostDisplayArrangement& a) { a.mainDisplayID = 1; }},
        {"display unplugged", [](HostDisplayArrangement& a) { a.screens.erase(a.screens.begin() + 1); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeMac mac;
        auto lease = HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply());
        ASSERT_TRUE(lease);
        // Changes the state directly, past apply, as a user or an unplugged cable would.
        row.change(*mac.state);
        const auto users = *mac.state;
        EXPECT_EQ(lease->restoreIfUnchanged(), Restoration::changed);
        EXPECT_EQ(*mac.state, users);
        // Once the state has moved on, the lease gives up its claim for good. Otherwise its
        // release could overwrite what the user arranged.
        EXPECT_FALSE(lease->holds());
        lease.reset();
        EXPECT_EQ(*mac.state, users) << "release leaves it alone too";
    }
}

TEST(HostDisplayArrangementLeaseTest, DisplaySetChangedSinceTheOriginalIsNotPutBack) {
    FakeMac mac;
    const auto observed = threeDisplays();
    mac.state = observed.promoting(9);
    mac.state->screens.erase(mac.state->screens.begin() + 1);  // display 2 left before adoption
    // Adoption succeeds because the remaining displays sit where the promotion put them. The
    // original still names display 2, though, so putting it back is refused without any request.
    auto adopted = HostDisplayArrangementLease::observing(observed, 9, mac.snapshot(), mac.apply());
    ASSERT_TRUE(adopted);
    const auto now = *mac.state;
    EXPECT_EQ(adopted->restoreIfUnchanged(), Restoration::changed);
    EXPECT_TRUE(mac.applied.empty());
    EXPECT_EQ(*mac.state, now);
}

TEST(HostDisplayArrangementLeaseTest, FailedPutBackKeepsHoldingAndReleaseTriesAgain) {
    FakeMac mac;
    auto lease = HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply());
    ASSERT_TRUE(lease);
    mac.behaviour = [](FakeMac&, const HostDisplayArrangement&) { return false; };
    // Failed is not the same as changed: the state is still as the lease left it, so the lease
    // goes on holding and may try again.
    EXPECT_EQ(lease->restoreIfUnchanged(), Restoration::failed);
    EXPECT_TRUE(lease->holds());
    mac.behaviour = [](FakeMac& m, const HostDisplayArrangement& to) {
        m.state = to;
        return true;
    };
    // Releasing the lease makes the second attempt, which now meets a system that complies.
    lease.reset();
    EXPECT_EQ(*mac.state, threeDisplays());
}

TEST(HostDisplayArrangementLeaseTest, AdoptsAPromotionMadeElsewhere) {
    FakeMac mac;
    const auto observed = threeDisplays();
    mac.state = observed.promoting(9);
    // Screens unknown to the observation are not compared; only those in both lists have to lie
    // where the promotion would put them.
    mac.state->screens.push_back(screen(4, 1366, 0, 800, 600));  // joined since: no matter
    auto lease = HostDisplayArrangementLease::observing(observed, 9, mac.snapshot(), mac.apply());
    ASSERT_TRUE(lease);
    EXPECT_TRUE(mac.applied.empty()) << "nothing applied";

    mac.state = observed.promoting(9);
    mac.state->screens.erase(mac.state->screens.begin() + 1);  // display 2 left since: ignored
    EXPECT_TRUE(HostDisplayArrangementLease::observing(observed, 9, mac.snapshot(), mac.apply()));
}

TEST(HostDisplayArrangementLeaseTest, RefusesToAdoptWhatIsNotThatPromotion) {
    const auto observed = threeDisplays();
    // Each row breaks one condition for adopting: 9 was not main when observed, 9 is main now, the
    // displays known to both lie at their promoted places, at least one such display exists, and a
    // snapshot can be had.
    struct Row {
        const char* name;
        HostDisplayArrangement observed;
        std::optional<HostDisplayArrangement> current;
    } rows[] = {
        {"virtual display already main in the observation", *observed.promoting(9), observed.promoting(9)},
        {"virtual display not main now", observed, observed},
        {"promoted geometry with another main display",
         observed,
         [&] {
             auto promoted = *observed.promoting(9);
             promoted.mainDisplayID = 1;
             return promoted;
         }()},
        {"a display lies elsewhere",
         observed,
         [&] {
             auto moved = *observed.promoting(9);
             moved.screens[0].frame.origin.x -= 10;
             return moved;
         }()},
        {"only displays the observation does not know",
         observed,
         HostDisplayArrangement{9, {screen(5, 0, 0, 100, 100)}}},
        {"no snapshot", observed, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeMac mac;
        mac.state = row.current;
        EXPECT_FALSE(HostDisplayArrangementLease::observing(row.observed, 9, mac.snapshot(), mac.apply()));
    }
}

TEST(HostDisplayArrangementLeaseTest, PrimaryRoleGoesToTheEarlierMainWhenItIsACandidate) {
    // In the last row 7 is not connected, 9 is the display giving up the role and 2 stands before
    // 1, yet 1 wins because it was main before the lease.
    struct Row {
        const char* name;
        std::vector<std::uint32_t> candidates;
        std::uint32_t newMain;
    } rows[] = {
        {"earlier main among them", {2, 1}, 1},
        {"earlier main missing", {2}, 2},
        {"first present in the caller's order", {7, 9, 2, 1}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeMac mac;
        auto lease = HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply());
        ASSERT_TRUE(lease);
        EXPECT_EQ(lease->restorePrimary(row.candidates), Restoration::restored);
        EXPECT_EQ(mac.state->mainDisplayID, row.newMain);
        if (row.newMain == 1) {
            EXPECT_EQ(*mac.state, threeDisplays()) << "the original itself comes back";
        }
        EXPECT_FALSE(lease->holds());
    }
}

TEST(HostDisplayArrangementLeaseTest, PrimaryRoleToAnotherDisplayPromotesTheCurrentArrangement) {
    FakeMac mac;
    auto lease = HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply());
    ASSERT_TRUE(lease);
    // Kept because the result builds on the promoted state and not on the original. There display
    // 2 is at x = -1280, so promoting it shifts everything by +1280: display 1 to -1920, 2 to 0
    // and 9 to 1280.
    const auto applied = *mac.state;
    EXPECT_EQ(lease->restorePrimary({2}), Restoration::restored);
    EXPECT_EQ(*mac.state, *applied.promoting(2));
}

TEST(HostDisplayArrangementLeaseTest, PrimaryRoleWithoutAnotherCandidateFailsAndKeepsTheLease) {
    // Display 9 holds the role already, so a list with only 9 in it offers as little as an empty
    // one.
    for (const auto& candidates : {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{9}}) {
        SCOPED_TRACE(candidates.size());
        FakeMac mac;
        auto lease = HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply());
        ASSERT_TRUE(lease);
        // Drops the promotion from the record, so the check below sees only what restorePrimary
        // requests.
        mac.applied.clear();
        EXPECT_EQ(lease->restorePrimary(candidates), Restoration::failed);
        EXPECT_TRUE(lease->holds());
        EXPECT_TRUE(mac.applied.empty());
    }
}

// A moved screen or another main display means the user has decided, and the arrangement stays as
// it is. A display that merely joined does not stop the role from being given back.
TEST(HostDisplayArrangementLeaseTest, PrimaryRoleIsLeftAloneWhenTheUserRearranged) {
    struct Row {
        const char* name;
        std::function<void(HostDisplayArrangement&)> change;
        Restoration result;
    } rows[] = {
        {"display moved", [](HostDisplayArrangement& a) { a.screens[0].frame.origin.x -= 5; }, Restoration::changed},
        {"main changed", [](HostDisplayArrangement& a) { a.mainDisplayID = 2; }, Restoration::changed},
        {"a display joined", [](HostDisplayArrangement& a) { a.screens.push_back(screen(4, 1366, 0, 10, 10)); },
         Restoration::restored},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeMac mac;
        auto lease = HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply());
        ASSERT_TRUE(lease);
        row.change(*mac.state);
        const auto users = *mac.state;
        EXPECT_EQ(lease->restorePrimary({1}), row.result);
        if (row.result == Restoration::changed) {
            EXPECT_EQ(*mac.state, users);
        }
    }
}

TEST(HostDisplayArrangementLeaseTest, PrimaryRoleHalfGivenBackIsUndone) {
    FakeMac mac;
    auto lease = HostDisplayArrangementLease::make(9, mac.snapshot(), mac.apply());
    ASSERT_TRUE(lease);
    const auto applied = *mac.state;
    // The origins move, the main display does not follow.
    mac.behaviour = [](FakeMac& m, const HostDisplayArrangement& to) {
        m.state = HostDisplayArrangement{m.state->mainDisplayID, to.screens};
        return true;
    };
    EXPECT_EQ(lease->restorePrimary({1}), Restoration::failed);
    EXPECT_EQ(mac.applied.back(), applied) << "back to the state before";
    // The role was not given back, so the lease keeps its claim and a later attempt remains
    // possible.
    EXPECT_TRUE(lease->holds());
}

}  // namespace
}  // namespace kavri
