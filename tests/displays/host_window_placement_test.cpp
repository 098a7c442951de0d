/*
 * Moves a window into a target rectangle under a lease and checks when it is put back. Each test
 * hands make a snapshot function that reads a frame and an apply function that changes it, so the
 * whole exchange runs on plain variables. A lease comes back only when the move is reported as
 * done, and it restores the old frame only while the window still stands where the lease put it.
 * Later tests cover moves that took effect in part and a collection that holds one move per key.
 * The fake frame is shared by test and lease, so it must outlive the lease.
 */
#include "KavriMac/displays/host_window_placement.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kavri {
namespace {

using Restoration = HostWindowPlacementLease::Restoration;

// The right edge is 3200 + 1366 = 4566 and the bottom edge 25 + 950 = 975; the expected frames
// below are worked out from these.
const Rect target{{3200, 25}, {1366, 950}};

// One window's frame as the system shows it; writes change position and size separately so a
// test can make either fail.
struct FakeWindow {
    std::optional<Rect> frame = Rect{{100, 100}, {800, 600}};
    bool positionFails = false;
    bool sizeFails = false;
    bool answer = true;  // what apply reports
    std::vector<Rect> writes;

    // Both functions capture this and work on the live frame, so the window must not be copied or
    // destroyed while a lease still holds them.
    HostWindowPlacementLease::Snapshot snapshot() {
        return [this] { return frame; };
    }
    HostWindowPlacementLease::Apply apply() {
        return [this](const Rect& to) {
            writes.push_back(to);
            // Size goes first and each half has its own flag, so one can land without the other.
            // The frame must hold a value here, which is why a window without one must be refused
            // before any write.
            if (!sizeFails) frame->size = to.size;
            if (!positionFails) frame->origin = to.origin;
            return answer && !sizeFails && !positionFails;
        };
    }
};

// A rectangle 10 wide at x 4556 ends exactly on 4566 and counts as inside; one further right ends
// at 4567 and does not. In the last case 970 + 10 = 980 passes the bottom edge at 975.
TEST(HostWindowPlacementTest, ContainmentIncludesEdges) {
    EXPECT_TRUE(rectContainsRect(target, target));
    EXPECT_TRUE(rectContainsRect(target, Rect{{3200 + 1366 - 10, 25}, {10, 10}}));
    EXPECT_FALSE(rectContainsRect(target, Rect{{3200 + 1366 - 9, 25}, {10, 10}}));
    EXPECT_FALSE(rectContainsRect(target, Rect{{3199, 25}, {10, 10}}));
    EXPECT_FALSE(rectContainsRect(target, Rect{{3300, 24}, {10, 10}}));
    EXPECT_FALSE(rectContainsRect(target, Rect{{3300, 970}, {10, 10}}));
}

// Each axis is handled by itself: the size is cut to the target's if larger, then the origin is
// shifted just far enough to fit. From (5000, 2000) an 800 by 600 window lands at (3766, 375),
// while a y of 100 already fits and is kept.
TEST(HostWindowPlacementTest, WindowIsPushedIntoTheTargetAndShrunkWhenTooLarge) {
    struct Row {
        const char* name;
        Rect from;
        Rect expected;
    } rows[] = {
        {"left of the target", {{100, 100}, {800, 600}}, {{3200, 100}, {800, 600}}},
        {"right of and below", {{5000, 2000}, {800, 600}}, {{4566 - 800, 975 - 600}, {800, 600}}},
        {"partly inside keeps its place", {{3300, 0}, {800, 600}}, {{3300, 25}, {800, 600}}},
        {"3000 wide", {{0, 100}, {3000, 600}}, {{3200, 100}, {1366, 600}}},
        {"taller than the target", {{3300, 0}, {500, 2000}}, {{3300, 25}, {500, 950}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeWindow window;
        window.frame = row.from;
        auto lease = HostWindowPlacementLease::make(target, window.snapshot(), window.apply());
        ASSERT_TRUE(lease);
        EXPECT_EQ(*window.frame, row.expected);
        // The frame is still the one the lease placed, so the original comes back, including a
        // width or height that was cut.
        EXPECT_EQ(lease->restoreIfUnchanged(), Restoration::restored);
        EXPECT_EQ(*window.frame, row.from);
    }
}

// A refusal has to come before the first write. The NaN row matters because every ordered
// comparison with NaN is false, so range checks alone may not catch it.
TEST(HostWindowPlacementTest, RefusesWindowsItCannotOrNeedNotMove) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        std::optional<Rect> frame;
        Rect into;
    } rows[] = {
        {"already inside", Rect{{3300, 100}, {800, 600}}, target},
        {"no frame", std::nullopt, target},
        {"empty window", Rect{{0, 0}, {0, 600}}, target},
        {"window origin not a number", Rect{{nan, 0}, {800, 600}}, target},
        {"infinite window", Rect{{0, 0}, {inf, 600}}, target},
        {"empty target", Rect{{0, 0}, {800, 600}}, Rect{{3200, 0}, {0, 950}}},
        {"target not finite", Rect{{0, 0}, {800, 600}}, Rect{{inf, 0}, {1366, 950}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeWindow window;
        window.frame = row.frame;
        EXPECT_FALSE(HostWindowPlacementLease::make(row.into, window.snapshot(), window.apply()));
        EXPECT_TRUE(window.writes.empty());
    }
}

// A move that took effect in one half only gives no lease, yet the window must not stay half
// moved. With the position refused, the frame reads (0, 100) at 1366 by 600, and the separate
// restore function returns it to 3000 wide.
TEST(HostWindowPlacementTest, PartialMovesArePutBackWhileNothingElseChangedThem) {
    struct Row {
        const char* name;
        bool positionFails;
        bool sizeFails;
        bool putBack;
    } rows[] = {
        {"size set, position refused", true, false, true},
        {"position set, size refused", false, true, true},
        {"nothing took effect", true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeWindow window;
        const Rect from{{0, 100}, {3000, 600}};
        window.frame = from;
        window.positionFails = row.positionFails;
        window.sizeFails = row.sizeFails;
        std::vector<Rect> restored;
        // Kept apart from apply, so the test can count put-backs and let them succeed although the
        // move itself was set to fail.
        auto restore = [&](const Rect& to) {
            restored.push_back(to);
            window.frame = to;
            return true;
        };
        EXPECT_FALSE(HostWindowPlacementLease::make(target, window.snapshot(), window.apply(), restore));
        EXPECT_EQ(*window.frame, from);
        // When both halves were refused the frame never left its start, so restore must not be
        // called at all.
        EXPECT_EQ(restored.size(), row.putBack ? 1u : 0u);
    }
}

// A put-back needs proof that the change came from the move. A width of 1500 is neither the old
// 3000 nor the wanted 1366, so it proves nothing. An origin that equalled the wanted one from the
// start proves nothing either.
TEST(HostWindowPlacementTest, OnlyAPartialMoveThatNothingElseChangedIsPutBack) {
    struct Row {
        const char* name;
        Rect from;
        std::function<void(Rect&, const Rect& to)> apply;  // what the window does with a move
        std::function<void(Rect&)> meanwhile;                // a change after the move was read
        bool putBack;
    } rows[] = {
        {"size clamped to neither, origin kept", {{0, 100}, {3000, 600}},
         [](Rect& frame, const Rect&) { frame.size = {1500, 600}; }, nullptr, false},
        {"already at the target's edge, nothing happened", {{3200, 100}, {3000, 600}},
         [](Rect&, const Rect&) {}, nullptr, false},
        {"size set, then the user moved it", {{0, 100}, {3000, 600}},
         [](Rect& frame, const Rect& to) { frame.size = to.size; },
         [](Rect& frame) { frame.origin.y += 30; }, false},
        {"size set and left alone", {{0, 100}, {3000, 600}},
         [](Rect& frame, const Rect& to) { frame.size = to.size; }, nullptr, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rect frame = row.from;
        int reads = 0;
        bool moved = false;
        // Testing moved first keeps reads made before the move out of the count. In the row where
        // the user steps in, the first read after the move shows y 100 and the second 130, and
        // that difference must stop the put-back.
        auto snapshot = [&]() -> std::optional<Rect> {
            // The read after the move sees it; the one after that sees what happened meanwhile.
            if (moved && ++reads == 2 && row.meanwhile) row.meanwhile(frame);
            return frame;
        };
        auto apply = [&](const Rect& to) {
            moved = true;
            row.apply(frame, to);
            // Reporting failure every time sends each row down the path for partial moves,
            // whatever the frame shows.
            return false;
        };
        int restores = 0;
        auto restore = [&](const Rect& to) {
            ++restores;
            frame = to;
            return true;
        };
        EXPECT_FALSE(HostWindowPlacementLease::make(target, snapshot, apply, restore));
        EXPECT_EQ(restores, row.putBack ? 1 : 0);
    }
}

// The reported answer decides, not the frame: here both halves were written and there is still no
// lease.
TEST(HostWindowPlacementTest, MoveReportedAsFailedIsNotHeld) {
    FakeWindow window;
    window.answer = false;  // the window moved, the call said no
    EXPECT_FALSE(HostWindowPlacementLease::make(target, window.snapshot(), window.apply()));
}

TEST(HostWindowPlacementTest, WindowTheUserMovedStaysWhereTheUserPutIt) {
    FakeWindow window;
    auto lease = HostWindowPlacementLease::make(target, window.snapshot(), window.apply());
    ASSERT_TRUE(lease);
    window.frame->origin.x += 40;
    const auto users = *window.frame;
    // The window now stands at x 3240 instead of the placed 3200, so the lease leaves it alone.
    // Destroying the lease below must not move it either.
    EXPECT_EQ(lease->restoreIfUnchanged(), Restoration::changed);
    EXPECT_EQ(*window.frame, users);
    lease.reset();
    EXPECT_EQ(*window.frame, users);
}

TEST(HostWindowPlacementTest, AbandonedAndFailedPutBacks) {
    FakeWindow window;
    auto lease = HostWindowPlacementLease::make(target, window.snapshot(), window.apply());
    ASSERT_TRUE(lease);
    window.answer = false;
    // A failed put-back does not end the lease: it still holds, so a caller can try again.
    EXPECT_EQ(lease->restoreIfUnchanged(), Restoration::failed);
    EXPECT_TRUE(lease->holds());
    window.answer = true;
    // The fake wrote the old frame even while answering no, so the placed frame is set again by
    // hand. Any later put-back would then show up as a change.
    window.frame = Rect{{3200, 100}, {800, 600}};  // where the failed put-back left nothing changed
    lease->abandon();
    // After abandon there is nothing left to restore, although the frame matches the placed one
    // and apply would succeed.
    EXPECT_EQ(lease->restoreIfUnchanged(), Restoration::unchanged);
    lease.reset();
    EXPECT_EQ(*window.frame, (Rect{{3200, 100}, {800, 600}}));
}

TEST(HostWindowPlacementTest, CollectionKeepsOneMovePerWindow) {
    FakeWindow a, b;
    b.frame = Rect{{5000, 0}, {400, 300}};
    HostWindowPlacementCollection<std::string> windows;
    EXPECT_TRUE(windows.move("a", target, a.snapshot(), a.apply()));
    EXPECT_FALSE(windows.move("a", target, a.snapshot(), a.apply())) << "already owned";
    EXPECT_TRUE(windows.owns("a"));
    EXPECT_FALSE(windows.owns("b"));
    EXPECT_TRUE(windows.move("b", target, b.snapshot(), b.apply()));
    // b was placed at x 4566 - 400 = 4166 and y 25, so this takes it to y 32, still inside the
    // target.
    b.frame->origin.y += 7;  // the user moved b afterwards
    // Each window is judged by itself: a goes back and is no longer owned, while the change to b
    // keeps b where it is.
    windows.restoreIfUnchanged();
    EXPECT_EQ(*a.frame, (Rect{{100, 100}, {800, 600}}));
    EXPECT_NE(b.frame->origin.x, 5000);
    EXPECT_FALSE(windows.owns("a"));
    EXPECT_FALSE(windows.move("c", target, b.snapshot(), b.apply())) << "b lies inside now";
}

TEST(HostWindowPlacementTest, CollectionAbandonLeavesWindowsAndReleaseRestores) {
    FakeWindow a;
    {
        // The inner scope ends the collection's life before the frame is checked, so its
        // destructor is part of what is tested.
        HostWindowPlacementCollection<std::string> windows;
        ASSERT_TRUE(windows.move("a", target, a.snapshot(), a.apply()));
        windows.abandon();
        EXPECT_FALSE(windows.owns("a"));
    }
    EXPECT_EQ(a.frame->origin.x, 3200) << "abandoned: not put back";
    FakeWindow b;
    {
        HostWindowPlacementCollection<std::string> windows;
        ASSERT_TRUE(windows.move("b", target, b.snapshot(), b.apply()));
    }
    EXPECT_EQ(*b.frame, (Rect{{100, 100}, {800, 600}})) << "released: put back";
}

}  // namespace
}  // namespace kavri
