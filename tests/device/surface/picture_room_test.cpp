/*
 * Checks PictureRoom, which finds the largest free rectangle in an area around obstacles. The
 * overlap test with its tolerance comes first, then the search, then picture(), which grows each
 * obstacle by a gap before searching.
 */
#include "KavriMac/device/surface/picture_room.hpp"

#include "tests/device/surface/surface_test_support.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(PictureRoom, Overlaps) {
    const Rect a = rect(0, 0, 10, 10);
    struct Case {
        const char* name;
        Rect b;
        bool overlaps;
    };
    const std::vector<Case> cases{
        {"inside", rect(2, 2, 2, 2), true},
        {"touching on the right", rect(10, 0, 5, 5), false},
        {"touching below", rect(0, 10, 5, 5), false},
        {"touching on the left", rect(-5, 0, 5, 5), false},
        {"touching above", rect(0, -5, 5, 5), false},
        {"within the tolerance", rect(10 - 5e-7, 0, 5, 5), false},
        {"just beyond the tolerance", rect(10 - 2e-6, 0, 5, 5), true},
        {"by exactly the tolerance, across", rect(10 - PictureRoom::tolerance, 0, 5, 5), false},
        {"by exactly the tolerance, down", rect(0, 10 - PictureRoom::tolerance, 5, 5), false},
        {"negative size, standardised", rect(12, 12, -4, -4), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureRoom::overlaps(a, c.b), c.overlaps);
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(PictureRoom::overlaps(c.b, a), c.overlaps);
    }
}

TEST(PictureRoom, Largest) {
    const Rect area = rect(0, 0, 1000, 200);
    struct Case {
        const char* name;
        std::vector<Rect> obstacles;
        Size limit;
        Rect expected;
    };
    const std::vector<Case> cases{
        {"no obstacle", {}, PictureRoom::unlimited, area},
        {"an obstacle outside, a small limit", {rect(2000, 0, 10, 10)}, {10, 10}, area},
        {"touching the edge", {rect(1000, 0, 50, 50), rect(0, 200 - 5e-7, 50, 50)}, PictureRoom::unlimited, area},
        {"covering everything", {rect(-10, -10, 2000, 400)}, PictureRoom::unlimited, rect(0, 0, 0, 0)},
        {"a tie keeps the left strip", {rect(450, 50, 100, 100)}, PictureRoom::unlimited, rect(0, 0, 450, 200)},
        {"bottom strip beats the sides", {rect(0, 0, 1000, 50), rect(400, 40, 10, 20)}, PictureRoom::unlimited,
         rect(0, 60, 1000, 140)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureRoom::largest(area, c.obstacles, c.limit), c.expected);
    }
}

// The limit only ranks: within 320 x 276 the 400-wide room on the left (88320, its first candidate
// at that score) beats a 2000 x 120 strip (38400), and comes back untrimmed; without a limit the
// strip's larger area wins.
TEST(PictureRoom, LimitRanksButDoesNotTrim) {
    const Rect area = rect(0, 0, 2000, 500);
    EXPECT_EQ(PictureRoom::largest(area, {rect(400, 0, 1600, 380)}, {320, 276}), rect(0, 0, 400, 380));
    EXPECT_EQ(PictureRoom::largest(area, {rect(400, 0, 1600, 380)}), rect(0, 380, 2000, 120));
}

TEST(PictureRoom, PictureKeepsTheGapClear) {
    // Grown by 8, the obstacle ends at 65 + 44 + 8 = 117. The room below it, 390 x 727 = 283530,
    // beats the room to its right, 320 x 844 = 270080.
    EXPECT_EQ(PictureRoom::picture(rect(0, 0, 390, 844), {rect(18, 65, 44, 44)}), rect(0, 117, 390, 727));
    // A rectangle 8 points off the area's edge still counts once grown.
    EXPECT_EQ(PictureRoom::picture(rect(0, 0, 100, 100), {rect(100 + 7, 0, 10, 100)}), rect(0, 0, 99, 100));
    // Here the grown edge lands exactly on 100, so it only touches the area and nothing is cut
    // off.
    EXPECT_EQ(PictureRoom::picture(rect(0, 0, 100, 100), {rect(100 + 8, 0, 10, 100)}), rect(0, 0, 100, 100));
}

}  // namespace
}  // namespace kavri
