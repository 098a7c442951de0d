/*
 * Tests the geometry that places a video frame in a viewport under zoom and pan, and the mapping
 * between view points and points normalised to the picture. Zooming, panning and following return
 * a new presentation, so the tests derive several results from one start value. Limits are applied
 * on construction as well, which is why out-of-range and NaN arguments are passed straight to the
 * constructor. Two static helpers, for the area above a keyboard and for platform names, are
 * checked at the end.
 */
#include "KavriMac/device/values/picture_presentation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavri {
namespace {

// At zoom 1 the frame fills this viewport: the scale is 1000 / 1920, which gives 1000 by 562.5.
// The extra 62.5 of height is split evenly, hence the origin at -31.25 and the same vertical pan
// limit.
const Rect viewport{{0, 0}, {1000, 500}};
const Size frame{1920, 1080};

TEST(PicturePresentation, ZoomAndPanStayWithinTheirLimits) {
    auto near = [](Size actual, Size expected) {
        EXPECT_NEAR(actual.width, expected.width, 1e-9);
        EXPECT_NEAR(actual.height, expected.height, 1e-9);
    };
    PicturePresentation presentation(viewport, frame);
    auto picture = presentation.picture();
    EXPECT_NEAR(picture.origin.x, 0, 1e-9);
    EXPECT_NEAR(picture.origin.y, -31.25, 1e-9);
    near(picture.size, {1000, 562.5});
    // The smallest zoom shows the whole frame: 500 / 562.5 = 0.888...
    EXPECT_NEAR(presentation.minimumZoom(), 0.8888888888888888, 1e-12);
    EXPECT_NEAR(PicturePresentation(viewport, frame, 0.5).zoom(), 0.8888888888888888, 1e-12);
    EXPECT_EQ(PicturePresentation(viewport, frame, 10).zoom(), 4);
    EXPECT_EQ(PicturePresentation(viewport, frame, std::nan("")).zoom(), 1);
    near(presentation.panLimit(), {0, 31.25});
    near(PicturePresentation(viewport, frame, 1, {50, 50}).pan(), {0, 31.25});
    // A NaN pan component becomes 0 on its own; the other is still clamped, from -50 to -31.25.
    near(PicturePresentation(viewport, frame, 1, {std::nan(""), -50}).pan(), {0, -31.25});
}

TEST(PicturePresentation, AnUnusableViewportOrFrameGivesZoomOneAndNoPan) {
    // A viewport without width, an empty frame and an infinite frame. The requested zoom of 3 and
    // pan of 10 are dropped, since no scale can be derived from such sizes.
    for (auto [view, size] : {std::pair{Rect{{0, 0}, {0, 500}}, frame}, std::pair{viewport, Size{0, 0}},
                              std::pair{viewport, Size{std::numeric_limits<double>::infinity(), 1}}}) {
        PicturePresentation presentation(view, size, 3, {10, 10});
        EXPECT_EQ(presentation.zoom(), 1);
        EXPECT_EQ(presentation.pan(), (Size{0, 0}));
    }
    EXPECT_EQ(PicturePresentation(viewport, Size{0, 0}).picture(), viewport);
}

TEST(PicturePresentation, NormalisedAndViewPointsRoundTrip) {
    // An anchor away from the centre gives a non-zero pan, so the round trip covers the offset as
    // well as the scale.
    PicturePresentation presentation = PicturePresentation(viewport, frame).zoomed(2.5, Point{700, 300});
    for (double x : {0.0, 0.25, 0.5, 0.99, 1.0}) {
        for (double y : {0.0, 0.3, 1.0}) {
            Point back = presentation.normalized(presentation.viewPoint({x, y}));
            EXPECT_NEAR(back.x, x, 1e-12);
            EXPECT_NEAR(back.y, y, 1e-12);
        }
    }
    EXPECT_EQ(presentation.viewPoint({-1, std::nan("")}), presentation.viewPoint({0, 0}));
    // One NaN coordinate sends the whole point to the origin; the y of 0 alone would map to about
    // 0.38 here.
    EXPECT_EQ(presentation.normalized({std::nan(""), 0}), (Point{0, 0}));
}

TEST(PicturePresentation, ZoomKeepsThePointUnderTheAnchor) {
    PicturePresentation start(viewport, frame);
    auto centred = start.zoomed(2);
    EXPECT_EQ(centred.pan(), (Size{0, 0}));
    Point edge{1000, 250};
    Point under = start.normalized(edge);
    auto zoomed = start.zoomed(2, edge);
    EXPECT_NEAR(zoomed.normalized(edge).x, under.x, 1e-12);
    // The edge lies 500 right of the centre. Doubling would move it to 1000 from the centre, so a
    // pan of -500 brings it back under the anchor.
    EXPECT_NEAR(zoomed.pan().width, -500, 1e-9);
    EXPECT_EQ(start.zoomed(1), start);
    // Holding this anchor needs a pan of 500 * (1 - 4) = -1500, which equals the limit (4000 -
    // 1000) / 2.
    auto huge = start.zoomed(4, Point{1000, 0});
    EXPECT_NEAR(huge.pan().width, -huge.panLimit().width, 1e-9);  // as far as the limit allows
}

TEST(PicturePresentation, FollowPansOnlyWhenThePointLeavesTheInset) {
    auto zoomed = PicturePresentation(viewport, frame).zoomed(3);
    EXPECT_EQ(zoomed.follow({0.5, 0.5}, 40), zoomed);
    // At zoom 3 the picture is 3000 wide, so 0.9 lies at 500 + 0.4 * 3000 = 1700. Following pans
    // just far enough to bring it to the inset edge, 1000 - 40 = 960.
    auto moved = zoomed.follow({0.9, 0.5}, 40);
    EXPECT_NEAR(moved.viewPoint({0.9, 0.5}).x, 960, 1e-9);
    EXPECT_EQ(zoomed.panned({std::nan(""), 1}), zoomed);
    EXPECT_EQ(zoomed.local({500, 250}).viewport(), (Rect{{0, 0}, {500, 250}}));
}

TEST(PicturePresentation, AreaAboveTheKeyboard) {
    // 844 - 34 - 300 = 510. Without a keyboard the 34 is not taken off either, and a height that
    // would turn negative stops at 0.
    EXPECT_EQ(PicturePresentation::area({390, 844}, 34, 300), (Rect{{0, 0}, {390, 510}}));
    EXPECT_EQ(PicturePresentation::area({390, 844}, 34, 0), (Rect{{0, 0}, {390, 844}}));
    EXPECT_EQ(PicturePresentation::area({390, 100}, 34, 300), (Rect{{0, 0}, {390, 0}}));
}

TEST(CapturePresentation, HostPlatformNames) {
    EXPECT_EQ(CapturePresentation::hostPlatform(std::nullopt), std::nullopt);
    EXPECT_EQ(CapturePresentation::hostPlatform("MacOS"), "macOS");
    EXPECT_EQ(CapturePresentation::hostPlatform("mac"), "macOS");
    EXPECT_EQ(CapturePresentation::hostPlatform("LINUX"), "Linux");
    EXPECT_EQ(CapturePresentation::hostPlatform("WINDOWS"), "Windows");
    EXPECT_EQ(CapturePresentation::hostPlatform("ios"), std::nullopt);
}

}  // namespace
}  // namespace kavri
