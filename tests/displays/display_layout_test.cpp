/*
 * Checks how DisplayLayout lists the active displays, finds the one under a point and pulls a
 * stray point back onto a display. Frames share one coordinate space in which y grows downwards.
 * Searches go through the screens in list order, so that order settles overlaps and ties. Only the
 * first test uses the shared simulator.
 */
#include "KavriMac/displays/display_layout.hpp"

#include <gtest/gtest.h>

#include "platform/display/simulated_displays.hpp"

namespace kavri {
namespace {

using Screen = DisplayLayout::Screen;

// Two displays side by side, the second lower and taller.
const DisplayLayout twoDisplays{{Screen{1, Rect{{0, 0}, {1440, 900}}}, Screen{2, Rect{{1440, 0}, {1920, 1080}}}}};

TEST(DisplayLayoutTest, CurrentReadsTheActiveDisplaysInOrder) {
    auto& displays = SimulatedDisplays::shared();
    displays.reset();
    // The last field marks a display as active, so 9 is left out. The main display, 3, keeps its
    // second place and is not moved to the front.
    displays.setDisplays({{7, Rect{{-1920, 0}, {1920, 1080}}, true},
                          {3, Rect{{0, 0}, {1512, 982}}, true},
                          {9, Rect{{1512, 0}, {800, 600}}, false}},
                         3);
    const auto layout = DisplayLayout::current();
    EXPECT_EQ(layout, (DisplayLayout{{Screen{7, Rect{{-1920, 0}, {1920, 1080}}}, Screen{3, Rect{{0, 0}, {1512, 982}}}}}));

    displays.setDisplays({}, 0);
    EXPECT_TRUE(DisplayLayout::current().screens.empty());
    displays.reset();
}

TEST(DisplayLayoutTest, HitTestingExcludesTheMaximumEdges) {
    struct Row {
        Point point;
        std::optional<std::uint32_t> screen;
    };
    // A frame includes its minimum edges but not its maximum ones: x = 1440 belongs to the second
    // display, and x = 1440 + 1920 = 3360 to none.
    const Row rows[] = {
        {{0, 0}, 1u},          {{1439.5, 899.5}, 1u}, {{1440, 10}, 2u},  {{1440, 950}, 2u},
        {{3360, 10}, std::nullopt}, {{100, 900}, std::nullopt}, {{-1, 0}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.point.x) + "," + std::to_string(row.point.y));
        const auto found = twoDisplays.screen(row.point);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, row.screen);
    }
    // Overlapping frames: the first listed wins.
    const DisplayLayout overlapping{{Screen{5, Rect{{0, 0}, {100, 100}}}, Screen{6, Rect{{50, 50}, {100, 100}}}}};
    EXPECT_EQ(overlapping.screen({60, 60})->id, 5u);
}

TEST(DisplayLayoutTest, ClampKeepsThePointOnSomeDisplay) {
    struct Row {
        const char* name;
        Point point;
        Point expected;
    };
    // Clamping stops one point inside the maximum edge, hence 3359 and 899. For (700, 950) the
    // first display is 51 points away and the second 740, so the first wins.
    const Row rows[] = {
        {"inside stays", {700, 400}, {700, 400}},
        {"right edge of the last display", {3360, 500}, {3359, 500}},
        {"far right and below", {5000, 5000}, {3359, 1079}},
        {"below the shorter display", {700, 950}, {700, 899}},
        {"left of everything", {-30, 100}, {0, 100}},
        {"above, nearest is the first", {1000, -10}, {1000, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(twoDisplays.clamp(row.point), row.expected);
    }
}

TEST(DisplayLayoutTest, ClampTieGoesToTheEarlierDisplay) {
    // A point below the gap between two displays of equal height, equally far from both.
    const DisplayLayout apart{{Screen{1, Rect{{0, 0}, {100, 100}}}, Screen{2, Rect{{201, 0}, {100, 100}}}}};
    // Both candidates, (99, 99) and (201, 99), lie 51 across and 51 up, an exact tie. Swapping the
    // list below flips the answer.
    EXPECT_EQ(apart.clamp({150, 150}), (Point{99, 99}));
    const DisplayLayout swapped{{apart.screens[1], apart.screens[0]}};
    EXPECT_EQ(swapped.clamp({150, 150}), (Point{201, 99}));
}

TEST(DisplayLayoutTest, NoDisplaysLeaveThePointAlone) {
    const DisplayLayout none;
    EXPECT_EQ(none.clamp({-5, 12345}), (Point{-5, 12345}));
    EXPECT_EQ(none.screen({0, 0}), std::nullopt);
}

}  // namespace
}  // namespace kavri
