/*
 * Checks the static description of a button's look: which chrome and motion each shorthand
 * carries, what surface chromeBody returns for a chrome, and which points that look accepts as
 * hits. The data runs one way: a chrome plus the pressed and glass-material flags gives a
 * KavriChromeLook, and the look's contains then judges a point inside a frame of a given size. No
 * time is involved here, so the looks are plain values compared field by field. The tests share no
 * state, and each works through a table or a few direct calls.
 */
#include "KavriMac/application/style/kavri_bounce_button_style.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Chrome = KavriBounceButtonStyle::Chrome;
using Colour = KavriChromePaint::Colour;
using Shape = KavriChromeLook::Shape;
using Hit = KavriChromeLook::Hit;

TEST(KavriBounceButtonStyleTest, ShorthandsCarryTheirChromeAndTheStandardMotion) {
    struct Row {
        const char* name;
        KavriBounceButtonStyle style;
        Chrome chrome;
    };
    const Row rows[] = {
        {"plain", KavriBounceButtonStyle::kavriPlain(), Chrome::plain},
        {"glass", KavriBounceButtonStyle::kavriGlass(), Chrome::glass},
        {"accent glass", KavriBounceButtonStyle::kavriAccentGlass(), Chrome::accentGlass},
        {"drop", KavriBounceButtonStyle::kavriDrop(), Chrome::drop},
        {"Mac selection", KavriBounceButtonStyle::kavriMacSelection(), Chrome::macSelection},
        {"default", KavriBounceButtonStyle(), Chrome::plain},
    };
    // The checks below are non-fatal, so the loop goes on after a failing row; the trace tells
    // which shorthand it was.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.style.chrome, row.chrome);
        EXPECT_EQ(row.style.motion, KavriButtonMotion::standard());
    }
}

// Pressing shows differently per chrome. Glass and accent glass thin their fill (0.18 to 0.12, 1
// to 0.82) and keep the look's opacity at 1, while drop and Mac selection keep their paint and
// lower the whole look's opacity to 0.9 and 0.82. Plain doesn't change at all. The glass material
// matters to the drop alone in these rows: it replaces fill and rim with the glass flag, whereas
// the accent rows keep their paint with the material on.
TEST(KavriBounceButtonStyleTest, EachChromeDrawsItsSurfaceAndItsPressedLook) {
    struct Row {
        const char* name;
        Chrome chrome;
        bool pressed, glassMaterial;
        Shape shape;
        KavriChromePaint fill, rim;
        double rimWidth, frameSide, shapeSide, opacity;
        bool glass, white;
        Hit hit;
    };
    // A default-made paint stands for nothing drawn, so rows without a surface must return paint
    // equal to it, together with a rim width of 0.
    const KavriChromePaint none;
    const KavriChromePaint rim{Colour::white, 0.28};
    const KavriChromePaint dropFill{Colour::black, 0.12};
    const KavriChromePaint dropRim{Colour::white, 0.22};
    const Row rows[] = {
        {"plain", Chrome::plain, false, false, Shape::none, none, none, 0, 0, 0, 1, false, false, Hit::labelFrame},
        {"plain pressed", Chrome::plain, true, true, Shape::none, none, none, 0, 0, 0, 1, false, false, Hit::labelFrame},
        {"glass", Chrome::glass, false, false, Shape::roundedRect, {Colour::white, 0.18}, rim, 0.6, 0, 0, 1, false, true, Hit::shape},
        {"glass pressed", Chrome::glass, true, false, Shape::roundedRect, {Colour::white, 0.12}, rim, 0.6, 0, 0, 1, false, true, Hit::shape},
        {"accent", Chrome::accentGlass, false, true, Shape::roundedRect, {Colour::accent, 1}, rim, 0.6, 0, 0, 1, false, true, Hit::shape},
        {"accent pressed", Chrome::accentGlass, true, true, Shape::roundedRect, {Colour::accent, 0.82}, rim, 0.6, 0, 0, 1, false, true, Hit::shape},
        {"drop", Chrome::drop, false, false, Shape::circle, dropFill, dropRim, 0.5, 44, 34, 1, false, true, Hit::shape},
        {"drop pressed", Chrome::drop, true, false, Shape::circle, dropFill, dropRim, 0.5, 44, 34, 0.9, false, true, Hit::shape},
        {"drop on glass", Chrome::drop, false, true, Shape::circle, none, none, 0, 44, 34, 1, true, true, Hit::shape},
        {"drop on glass pressed", Chrome::drop, true, true, Shape::circle, none, none, 0, 44, 34, 0.9, true, true, Hit::shape},
        {"Mac selection", Chrome::macSelection, false, false, Shape::none, none, none, 0, 0, 0, 1, false, false, Hit::labelFrame},
        {"Mac selection pressed", Chrome::macSelection, true, false, Shape::none, none, none, 0, 0, 0, 0.82, false, false, Hit::labelFrame},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto look = KavriBounceButtonStyle(row.chrome).chromeBody(row.pressed, row.glassMaterial);
        EXPECT_EQ(look.shape, row.shape);
        EXPECT_EQ(look.fill, row.fill);
        EXPECT_EQ(look.rim, row.rim);
        EXPECT_EQ(look.rimWidth, row.rimWidth);
        EXPECT_EQ(look.frameSide, row.frameSide);
        EXPECT_EQ(look.shapeSide, row.shapeSide);
        EXPECT_EQ(look.opacity, row.opacity);
        EXPECT_EQ(look.glass, row.glass);
        EXPECT_EQ(look.whiteForeground, row.white);
        EXPECT_EQ(look.hit, row.hit);
        // The radius is derived from the shape instead of having a column: 15 for a rounded
        // rectangle, 0 for a circle and for no shape.
        EXPECT_EQ(look.cornerRadius, row.shape == Shape::roundedRect ? 15 : 0);
    }
}

TEST(KavriBounceButtonStyleTest, SurfaceTakesTheGivenFillAndTheDropIgnoresThePressedFlag) {
    const auto surface = KavriBounceButtonStyle::surface({Colour::black, 0.5});
    EXPECT_EQ(surface.fill, (KavriChromePaint{Colour::black, 0.5}));
    EXPECT_EQ(surface.rim, (KavriChromePaint{Colour::white, KavriButtonSurface::rimOpacity}));
    EXPECT_EQ(surface.rimWidth, KavriButtonSurface::rimWidth);
    EXPECT_EQ(surface.cornerRadius, KavriButtonSurface::cornerRadius);
    // The pressed flag must leave dropChrome's result equal, with and without glass. The 0.9
    // opacity of a pressed drop is expected from chromeBody instead.
    for (bool glass : {false, true}) {
        SCOPED_TRACE(glass);
        EXPECT_EQ(KavriBounceButtonStyle::dropChrome(true, glass), KavriBounceButtonStyle::dropChrome(false, glass));
    }
}

TEST(KavriBounceButtonStyleTest, HitAreaFollowsTheShape) {
    const auto plain = KavriBounceButtonStyle::kavriPlain().chromeBody(false, false);
    const auto glass = KavriBounceButtonStyle::kavriGlass().chromeBody(false, false);
    const auto drop = KavriBounceButtonStyle::kavriDrop().chromeBody(false, false);
    // The pressed look is taken here on purpose of coverage: dimming to 0.82 must not shrink the
    // area that takes the click.
    const auto selection = KavriBounceButtonStyle::kavriMacSelection().chromeBody(true, false);
    struct Row {
        const char* name;
        // A reference to one of the looks above, which must outlive the table.
        const KavriChromeLook& look;
        double x, y, width, height;
        bool hits;
    };
    // The frame's edges count as inside. For glass, the corner arc is centred at (15, 15): point
    // (2, 2) lies 18.4 away and misses, while (4.5, 4.5) lies 14.8 away and hits. The drop is hit
    // on a circle of radius 22 round the frame's centre, not on its drawn 34-point disc: in a 100
    // by 44 frame the centre is (50, 22), so (50, 40) at 18 hits and (25, 22) at 25 misses.
    const Row rows[] = {
        {"plain corner", plain, 0.5, 0.5, 100, 44, true},
        {"plain outside", plain, 100.5, 20, 100, 44, false},
        {"plain on its far edge", plain, 100, 44, 100, 44, true},
        {"plain on its near edge", plain, 0, 0, 100, 44, true},
        {"plain above", plain, 50, -0.5, 100, 44, false},
        {"Mac selection corner", selection, 99.5, 43.5, 100, 44, true},
        {"glass corner, outside the 15-point arc", glass, 2, 2, 100, 44, false},
        {"glass edge middle", glass, 50, 0.5, 100, 44, true},
        {"glass just inside the arc", glass, 15 - 10.5, 15 - 10.5, 100, 44, true},
        {"glass outside the frame", glass, -1, 20, 100, 44, false},
        {"drop centre", drop, 22, 22, 44, 44, true},
        {"drop rim of the 44 circle", drop, 22, 0.5, 44, 44, true},
        {"drop frame corner", drop, 3, 3, 44, 44, false},
        {"drop in a larger frame, beyond 22 from the centre", drop, 25, 22, 100, 44, false},
        {"drop in a larger frame, within", drop, 50, 40, 100, 44, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.look.contains(row.x, row.y, row.width, row.height), row.hits);
    }
}

}  // namespace
}  // namespace kavri
