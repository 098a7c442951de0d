/*
 * Checks how a pointer is kept inside a display rectangle whose right and bottom edges lie outside
 * it. clamp() limits a point, move() adds a delta and limits the result, and resolve() picks a
 * starting point from the actual position, the previous one or the centre. Rectangles that are
 * empty, negative or not finite are unusable and confine nothing.
 */
#include "KavriMac/input/pointer_confinement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavri {
namespace {

const Rect display{{0, 0}, {1920, 1080}};
// The far edges of this display are at 0, since -1440 + 1440 = 0 and -900 + 900 = 0, so its
// largest allowed coordinate is the double just below zero.
const Rect offset{{-1440, -900}, {1440, 900}};
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(PointerConfinement, ClampKeepsThePointOffTheFarEdges) {
    struct Row {
        const char* name;
        Rect rect;
        Point point;
        Point expected;
    };
    // contains() excludes the far edges, so the limit is the nearest double below them; clamping
    // to 1920 itself would give a point outside the display.
    const double belowWidth = std::nextafter(1920.0, 0.0);
    const double belowHeight = std::nextafter(1080.0, 0.0);
    const std::vector<Row> rows{
        {"right edge", display, {1920, 500}, {belowWidth, 500}},
        {"before the origin", display, {-5, -5}, {0, 0}},
        {"inside", display, {100.5, 200.25}, {100.5, 200.25}},
        {"far corner", display, {5000, 5000}, {belowWidth, belowHeight}},
        {"just inside", display, {belowWidth, 0}, {belowWidth, 0}},
        {"left of a display left of the main one", offset, {-2000, -100}, {-1440, -100}},
        {"bottom of that display", offset, {-1, 0}, {-1, std::nextafter(0.0, -1.0)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Point clamped = PointerConfinement::clamp(row.point, row.rect);
        EXPECT_EQ(clamped, row.expected);
        EXPECT_TRUE(row.rect.contains(clamped));
    }
}

TEST(PointerConfinement, MoveNeedsAUsableRectangle) {
    // 1900 + 50 = 1950 is held just below 1920, and 500 - 600 = -100 is raised to 0.
    EXPECT_EQ(PointerConfinement::move({1900, 500}, {50, -600}, display), (Point{std::nextafter(1920.0, 0.0), 0}));
    EXPECT_EQ(PointerConfinement::move({10, 10}, {5, 5}, display), (Point{15, 15}));
    const std::vector<Rect> unusable{
        {{0, 0}, {0, 1080}}, {{0, 0}, {1920, -1}}, {{nan, 0}, {1920, 1080}}, {{0, 0}, {infinity, 1080}},
        {{0, -infinity}, {1920, 1080}},
    };
    for (const auto& rect : unusable) {
        SCOPED_TRACE(::testing::PrintToString(rect.size.width) + " x " + ::testing::PrintToString(rect.size.height));
        EXPECT_FALSE(PointerConfinement::usable(rect));
        // The delta is ignored as well: the result is the starting point 10, 10 and not 15, 15.
        EXPECT_EQ(PointerConfinement::move({10, 10}, {5, 5}, rect), (Point{10, 10}));
    }
}

TEST(PointerConfinement, ResolveTable) {
    struct Row {
        const char* name;
        std::optional<Point> actual;
        std::optional<Point> previous;
        Rect bounds;
        bool movedRecently;
        Point expected;
    };
    const Rect empty{{0, 0}, {0, 0}};
    // After a recent move the previous point wins, clamped. Otherwise an actual point inside the
    // bounds is taken, then the clamped previous point, then the centre, 960, 540. With unusable
    // bounds the order is previous, actual, origin, and nothing is clamped.
    const std::vector<Row> rows{
        {"recent move wins", Point{10, 10}, Point{3000, 20}, display, true, {std::nextafter(1920.0, 0.0), 20}},
        {"actual inside", Point{10, 10}, Point{30, 20}, display, false, {10, 10}},
        {"actual outside, no previous", Point{-10, 10}, std::nullopt, display, false, {960, 540}},
        {"actual on the far edge, no previous", Point{1920, 10}, std::nullopt, display, false, {960, 540}},
        {"nothing known", std::nullopt, std::nullopt, display, true, {960, 540}},
        {"actual outside, previous outside", Point{-10, 10}, Point{-30, 2000}, display, false,
         {0, std::nextafter(1080.0, 0.0)}},
        {"no actual, previous", std::nullopt, Point{30, 20}, display, false, {30, 20}},
        {"unusable: previous", Point{1, 2}, Point{3, 4}, empty, false, {3, 4}},
        {"unusable: actual", Point{1, 2}, std::nullopt, empty, true, {1, 2}},
        {"unusable: nothing", std::nullopt, std::nullopt, empty, false, {0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PointerConfinement::resolve(row.actual, row.previous, row.bounds, row.movedRecently), row.expected);
    }
}

TEST(Rect, ContainsHalfOpen) {
    EXPECT_TRUE(display.contains({0, 0}));
    EXPECT_FALSE(display.contains({1920, 0}));
    EXPECT_FALSE(display.contains({0, 1080}));
    EXPECT_FALSE(display.contains({nan, 1}));
    // A negative size extends left and up from the origin: 100 - 100 = 0 becomes the minimum and
    // 100 the maximum, so the point 0, 0 is inside.
    Rect flipped{{100, 100}, {-100, -100}};
    EXPECT_EQ(flipped.minX(), 0);
    EXPECT_EQ(flipped.maxY(), 100);
    EXPECT_TRUE(flipped.contains({0, 0}));
}

}  // namespace
}  // namespace kavri
