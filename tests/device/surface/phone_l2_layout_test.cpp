/*
 * Checks PhoneL2Layout as a pure calculation: each test builds a layout from a window size,
 * insets, keyboard height, surface and optional placement, panels and drag, then compares the
 * resulting rectangles with hand-computed ones. The table test fixes the default geometry in both
 * orientations, and later tests change one input at a time against that baseline. Placement makes
 * a round trip here: a drag goes through dropped() into stored fractions, and a new layout turns
 * those fractions back into positions. Lengths are in points, and most expected numbers come from
 * 44-point buttons, 8-point gaps and 10 points of padding.
 */
#include "KavriMac/device/surface/phone_l2_layout.hpp"

#include "tests/device/surface/surface_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavri {
namespace {

using Surface = PhoneL2Layout::Surface;
using Axis = PhoneL2Layout::ScrollAxis;
using C = PhoneL2Control;

// The order is top, side, bottom, side. In portrait the viewport starts at 47 and is 844 - 47 - 34
// = 763 high; in landscape it starts at x 47 and is 844 - 47 - 47 = 750 wide.
const PhoneL2Insets portraitInsets{47, 0, 34, 0};
const PhoneL2Insets landscapeInsets{0, 47, 21, 47};

// The phone's two orientations, with and without the on-screen keyboard; default placement
// (both squares at 0, 0), both panels closed, five presets, the remote surface.
TEST(PhoneL2Layout, LayoutTables) {
    struct Row {
        const char* name;
        Size size;
        PhoneL2Insets insets;
        // The keyboard height is taken off on top of the bottom inset: 844 - 34 - 336 = 474 is the
        // lower edge of both viewport and picture area. Without a keyboard the picture area is the
        // whole window and ignores the insets.
        double keyboard;
        bool landscape;
        // The reach holds the allowed origins of a panel's 64-point square, not its outline. In
        // portrait y runs from -10 to 790, so the 44-point button, 10 further in, can touch the
        // window edges at 0 and 844, while x stops at 318 because 318 + 64 is 8 short of 390.
        // Bounds extends 10 past the same two edges to hold the overhanging glass.
        Rect viewport, pictureArea, reach, bounds, controlPanel;
        // A full bar is 10 + 7 * 44 + 6 * 8 + 10 = 376 long. With the landscape keyboard only 152
        // points are left, which holds two buttons, so the seven wrap into four columns: 4 * 52 +
        // 12 = 220 wide and 2 * 52 + 12 = 116 high.
        std::vector<Rect> slots;
        // The shortcut bar starts 8 past the control bar, as in 55 + 64 + 8 = 127, even while both
        // panels are closed. The presets begin right after the toggle, 10 + 44 = 54 points in, and
        // fill the rest of the panel.
        Rect shortcutPanel, shortcutsToggle, shortcutPresets;
        // Set only where the bar is cut short: its natural length of 378 fits in portrait, but
        // landscape leaves 361, or 152 with the keyboard, so the presets must scroll.
        std::optional<Axis> scroll;
        // The notice area keeps 8 points clear of the covered frame and is then inset by another
        // 8. In portrait the tools button ends at 109, giving 109 + 8 + 8 = 125; with the keyboard
        // the room to the button's right is used instead, at 62 + 8 + 8 = 78. The editor starts 8
        // past the shortcut bar and shrinks when short of room: 466 - 199 = 267 instead of 276.
        Rect noticeArea, editor;
    };
    const double g = 43.0 / 6;  // the squeezed gap: (361 - 10 - 7 * 44) / 6
    const std::vector<Row> table{
        {"390 x 844", {390, 844}, portraitInsets, 0, false,
         rect(0, 47, 390, 763), rect(0, 0, 390, 844), rect(8, -10, 310, 800), rect(0, -10, 390, 864),
         rect(8, 55, 376, 64),
         {rect(18, 65, 44, 44), rect(70, 65, 44, 44), rect(122, 65, 44, 44), rect(174, 65, 44, 44),
          rect(226, 65, 44, 44), rect(278, 65, 44, 44), rect(330, 65, 44, 44)},
         rect(8, 127, 378, 64), rect(18, 137, 44, 44), rect(62, 127, 324, 64), std::nullopt,
         rect(8, 125, 374, 677), rect(8, 199, 374, 276)},
        {"390 x 844 with the keyboard", {390, 844}, portraitInsets, 336, false,
         rect(0, 47, 390, 427), rect(0, 0, 390, 474), rect(8, -10, 310, 430), rect(0, -10, 390, 494),
         rect(8, 55, 376, 64),
         {rect(18, 65, 44, 44), rect(70, 65, 44, 44), rect(122, 65, 44, 44), rect(174, 65, 44, 44),
          rect(226, 65, 44, 44), rect(278, 65, 44, 44), rect(330, 65, 44, 44)},
         rect(8, 127, 378, 64), rect(18, 137, 44, 44), rect(62, 127, 324, 64), std::nullopt,
         rect(78, 55, 304, 411), rect(8, 199, 374, 267)},
        {"844 x 390", {844, 390}, landscapeInsets, 0, true,
         rect(47, 0, 750, 369), rect(0, 0, 844, 390), rect(-10, 8, 800, 289), rect(-10, 0, 864, 369),
         rect(55, 8, 64, 361),
         {rect(65, 18, 44, 44), rect(65, 18 + 1 * (44 + g), 44, 44), rect(65, 18 + 2 * (44 + g), 44, 44),
          rect(65, 18 + 3 * (44 + g), 44, 44), rect(65, 18 + 4 * (44 + g), 44, 44),
          rect(65, 18 + 5 * (44 + g), 44, 44), rect(65, 325, 44, 44)},
         rect(127, 8, 64, 361), rect(137, 18, 44, 44), rect(127, 62, 64, 307), Axis::vertical,
         rect(125, 8, 664, 353), rect(199, 85, 320, 276)},
        {"844 x 390 with the keyboard", {844, 390}, landscapeInsets, 209, true,
         rect(47, 0, 750, 160), rect(0, 0, 844, 160), rect(-10, 8, 800, 80), rect(-10, 0, 864, 160),
         rect(55, 8, 220, 116),
         {rect(65, 18, 44, 44), rect(65, 70, 44, 44), rect(117, 18, 44, 44), rect(117, 70, 44, 44),
          rect(169, 18, 44, 44), rect(169, 70, 44, 44), rect(221, 18, 44, 44)},
         rect(283, 8, 64, 152), rect(293, 18, 44, 44), rect(283, 62, 64, 98), Axis::vertical,
         rect(125, 8, 664, 144), rect(355, 8, 320, 144)},
    };
    // This is the bar order on the remote surface, so an index here is also an index into the
    // slots.
    const std::vector<C> controls{C::tools, C::keyboard, C::dictation, C::shortcuts, C::viewer, C::click, C::rightClick};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        PhoneL2Layout layout(row.size, row.insets, row.keyboard, Surface::remote);
        EXPECT_EQ(layout.landscape, row.landscape);
        EXPECT_EQ(layout.viewport, row.viewport);
        EXPECT_EQ(layout.pictureArea, row.pictureArea);
        EXPECT_EQ(layout.reach, row.reach);
        EXPECT_EQ(layout.bounds, row.bounds);
        EXPECT_EQ(layout.controlPanel, row.controlPanel);
        // This must be an ASSERT, because the loop below indexes the slots by the size of the
        // control list.
        ASSERT_EQ(layout.slots.size(), controls.size());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            SCOPED_TRACE(std::string(toString(controls[i])));
            EXPECT_EQ(layout.slots[i].control, controls[i]);
            // The squeezed gap of 43 / 6 has no exact binary form, so the origins are compared
            // with a tolerance while the sizes stay exact.
            EXPECT_NEAR(layout.slots[i].frame.origin.x, row.slots[i].origin.x, 1e-9);
            EXPECT_NEAR(layout.slots[i].frame.origin.y, row.slots[i].origin.y, 1e-9);
            EXPECT_EQ(layout.slots[i].frame.size, (Size{44, 44}));
        }
        EXPECT_EQ(layout.shortcutPanel, row.shortcutPanel);
        EXPECT_EQ(layout.shortcutsToggle, row.shortcutsToggle);
        EXPECT_EQ(layout.shortcutPresets, row.shortcutPresets);
        EXPECT_EQ(layout.shortcutsScroll, row.scroll);
        // Both panels are closed, so only the tools button counts as covered, although the full
        // bars have frames above.
        EXPECT_EQ(layout.panelFrames, std::vector<Rect>{layout.slots[0].frame});
        EXPECT_EQ(layout.noticeArea, row.noticeArea);
        EXPECT_EQ(layout.editor, row.editor);
        EXPECT_EQ(layout.placement, PhoneL2Placement());
        EXPECT_EQ(layout.frame(C::click), layout.slots[5].frame);
        EXPECT_FALSE(layout.frame(C::remote));
    }
}

TEST(PhoneL2Layout, OrderAndControls) {
    // The second argument decides whether the remote control is offered; the remote surface never
    // lists that control, so both values give the same order.
    EXPECT_EQ(PhoneL2Layout::order(Surface::remote, false), PhoneL2Layout::order(Surface::remote, true));
    EXPECT_EQ(PhoneL2Layout::order(Surface::viewer),
              (std::vector<C>{C::tools, C::keyboard, C::dictation, C::shortcuts, C::paste, C::remote, C::settings}));
    EXPECT_EQ(PhoneL2Layout::order(Surface::trackpad, false),
              (std::vector<C>{C::tools, C::keyboard, C::dictation, C::shortcuts, C::paste, C::settings}));
    // This is the order of the full control list, which differs from every bar order. Each name
    // must convert both ways, and the lookup is case-sensitive, so "Tools" finds nothing.
    const std::vector<std::string> names{"tools", "keyboard", "dictation", "shortcuts", "remote",
                                         "viewer", "click", "rightClick", "paste", "settings"};
    ASSERT_EQ(allPhoneL2Controls().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(toString(allPhoneL2Controls()[i]), names[i]);
        EXPECT_EQ(phoneL2ControlFromString(names[i]), allPhoneL2Controls()[i]);
    }
    EXPECT_FALSE(phoneL2ControlFromString("Tools"));
    PhoneL2Layout viewer({390, 844}, portraitInsets, 0, Surface::viewer);
    EXPECT_TRUE(viewer.frame(C::remote));
    // The last argument withdraws the remote control: the slot disappears instead of staying
    // empty, leaving six of the viewer's seven.
    PhoneL2Layout noRemote({390, 844}, portraitInsets, 0, Surface::viewer, {}, {}, 5, std::nullopt, false);
    EXPECT_FALSE(noRemote.frame(C::remote));
    EXPECT_EQ(noRemote.slots.size(), 6u);
}

TEST(PhoneL2Layout, CapacityAndStreamSize) {
    // The results follow floor((length - 12) / 52), where 52 is a button and its gap: 364 / 52 = 7
    // exactly, and a tenth of a point less gives 6. Length 0 gives floor(-12 / 52) = -1, so the
    // result is not clamped at zero.
    EXPECT_EQ(PhoneL2Layout::capacity(376), 7);
    EXPECT_EQ(PhoneL2Layout::capacity(375.9), 6);
    EXPECT_EQ(PhoneL2Layout::capacity(64), 1);
    EXPECT_EQ(PhoneL2Layout::capacity(63), 0);
    EXPECT_EQ(PhoneL2Layout::capacity(0), -1);
    // The longer side becomes the width whichever way the phone is held.
    EXPECT_EQ(PhoneL2Layout::streamSize({390, 844}), (Size{844, 390}));
    EXPECT_EQ(PhoneL2Layout::streamSize({844, 390}), (Size{844, 390}));
    // Landscape needs a width strictly greater than the height, so a square window counts as
    // portrait.
    EXPECT_FALSE(PhoneL2Layout({500, 500}, {}, 0, Surface::remote).landscape);
}

// With the tools open its whole bar is what the panels cover; the shortcuts add their bar when
// open and only the toggle when folded.
TEST(PhoneL2Layout, PanelFramesFollowThePanels) {
    using Shortcuts = PhoneL2Panels::Shortcuts;
    PhoneL2Layout open({390, 844}, portraitInsets, 0, Surface::remote, {}, PhoneL2Panels(true, Shortcuts::open()));
    EXPECT_EQ(open.panelFrames, (std::vector<Rect>{rect(8, 55, 376, 64), rect(8, 127, 378, 64)}));
    // The picture's room is below both panels: from 191 + 8 down, inset by 8.
    EXPECT_EQ(open.noticeArea, rect(8, 207, 374, 595));
    PhoneL2Layout folded({390, 844}, portraitInsets, 0, Surface::remote, {}, PhoneL2Panels(false, Shortcuts::folded()));
    // Folded and closed panels are covered only where their 44-point button stands, not over the
    // 64-point glass around it.
    EXPECT_EQ(folded.panelFrames, (std::vector<Rect>{rect(18, 65, 44, 44), rect(18, 137, 44, 44)}));
}

TEST(PhoneL2Layout, ToolsBarRunsTowardsTheRoomierEnd) {
    // Placed at the far end in portrait, the bar runs backward and ends at the square.
    PhoneL2Placement placement;
    placement.tools.portrait = FloatingControlPlacement(1, 0);
    PhoneL2Layout layout({390, 844}, portraitInsets, 0, Surface::remote, placement);
    // The square sits at x 318; backward room 390, forward 80.
    EXPECT_EQ(layout.controlPanel, rect(6, 55, 376, 64));
    // The tools button stays in the square and the others follow leftwards: 328 - 6 * 52 = 16. The
    // bar's right edge is the square's, 318 + 64 = 382, which puts its left edge at 382 - 376 = 6.
    EXPECT_EQ(layout.slots.front().frame, rect(328, 65, 44, 44));
    EXPECT_EQ(layout.slots.back().frame, rect(16, 65, 44, 44));
}

TEST(PhoneL2Layout, SqueezedBarKeepsTenPointsAtTheSquaresEnd) {
    // 844 x 390 landscape: the full bar (376) does not fit in 369, but 7 * 44 + 10 does.
    PhoneL2Layout layout({844, 390}, landscapeInsets, 0, Surface::remote);
    EXPECT_EQ(layout.slots.front().frame.origin.y, layout.controlPanel.origin.y + 10);
    // The padding at the far end is given up, so the last button ends exactly on the viewport's
    // lower edge at 369.
    EXPECT_NEAR(layout.slots.back().frame.origin.y + 44, layout.viewport.origin.y + layout.viewport.size.height, 1e-9);
    // A room too short for one bar gets one button per row.
    PhoneL2Layout tiny({844, 100}, {}, 0, Surface::remote);
    EXPECT_EQ(tiny.viewport, rect(0, 0, 844, 100));
    ASSERT_EQ(tiny.slots.size(), 7u);
    for (std::size_t i = 1; i < tiny.slots.size(); ++i) {
        // Successive buttons step sideways by 44 + 8 = 52 and share one y.
        EXPECT_EQ(tiny.slots[i].frame.origin.x - tiny.slots[i - 1].frame.origin.x, 52);
        EXPECT_EQ(tiny.slots[i].frame.origin.y, tiny.slots[0].frame.origin.y);
    }
}

TEST(PhoneL2Layout, DragStopsAtItsLimits) {
    auto dragged = [](Size translation) {
        return PhoneL2Layout({390, 844}, portraitInsets, 0, Surface::remote, {}, {}, 5,
                             PhoneL2Drag{PhoneL2Panel::tools, translation});
    };
    // The square's origin may reach (318, 790): the reach, before the glass leaves the bounds.
    auto far = dragged({1000, 1000});
    EXPECT_EQ(far.slots[0].frame, rect(328, 800, 44, 44));
    // The bar keeps the direction of the undragged layout during the drag and may run out of the
    // window (318 + 376 = 694) instead of flipping under the finger.
    EXPECT_EQ(far.controlPanel, rect(318, 790, 376, 64));
    // The other panel stays; the limits are those of the undragged layout.
    EXPECT_EQ(far.shortcutPanel, rect(8, 127, 378, 64));
    EXPECT_EQ(far.reach, rect(8, -10, 310, 800));
    auto near = dragged({-1000, -1000});
    // The square stops at (8, -10), the low corner of the reach, which puts the button at (18, 0).
    EXPECT_EQ(near.slots[0].frame, rect(18, 0, 44, 44));
    // A NaN component counts as no movement on that axis, while the other still applies: 65 + 5 =
    // 70.
    auto undefined = dragged({std::numeric_limits<double>::quiet_NaN(), 5});
    EXPECT_EQ(undefined.slots[0].frame, rect(18, 70, 44, 44));
}

TEST(PhoneL2Layout, ScrollingBarMovesOnlyAcrossItsAxis) {
    using Shortcuts = PhoneL2Panels::Shortcuts;
    auto dragged = [](Size translation) {
        return PhoneL2Layout({844, 390}, landscapeInsets, 0, Surface::remote, {}, PhoneL2Panels(false, Shortcuts::open()),
                             5, PhoneL2Drag{PhoneL2Panel::shortcuts, translation});
    };
    // A drag mainly along the vertical scroll axis belongs to scrolling, and a tie such as (10,
    // 10) does too, so the bar stays put.
    EXPECT_EQ(dragged({10, 50}).shortcutPanel, rect(127, 8, 64, 361));
    EXPECT_EQ(dragged({10, 10}).shortcutPanel, rect(127, 8, 64, 361));
    // Once the sideways part is larger, only that part is applied: x goes from 127 to 157 and the
    // 10 points down are dropped.
    auto across = dragged({30, 10});
    EXPECT_EQ(across.shortcutPanel, rect(157, 8, 64, 361));
    EXPECT_EQ(across.shortcutsToggle, rect(167, 18, 44, 44));
    // Folded, the toggle alone moves every way.
    PhoneL2Layout folded({844, 390}, landscapeInsets, 0, Surface::remote, {}, PhoneL2Panels(false, Shortcuts::folded()),
                         5, PhoneL2Drag{PhoneL2Panel::shortcuts, {10, 50}});
    EXPECT_EQ(folded.shortcutsToggle, rect(147, 68, 44, 44));
}

TEST(PhoneL2Layout, DroppedSnapsInsideAndKeepsFractionsBeyond) {
    PhoneL2Layout layout({390, 844}, portraitInsets, 0, Surface::remote);
    struct Case {
        Size translation;
        double x, y;
    };
    // The area of square origins is (8, 55, 310, 683).
    const std::vector<Case> cases{
        {{20, 0}, 0, 0},
        {{150, 300}, 150.0 / 310, 300.0 / 683},
        {{290, 0}, 1, 0},
        {{1000, 1000}, 1, 735.0 / 683},
        {{-1000, -1000}, 0, -65.0 / 683},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.translation.width) + "," + std::to_string(c.translation.height));
        auto placement = layout.dropped({PhoneL2Panel::tools, c.translation});
        EXPECT_DOUBLE_EQ(placement.tools.portrait.x, c.x);
        EXPECT_DOUBLE_EQ(placement.tools.portrait.y, c.y);
        // A drop in portrait must leave the landscape spot and the other panel untouched.
        EXPECT_EQ(placement.tools.landscape, FloatingControlPlacement(0, 0));
        EXPECT_EQ(placement.shortcuts, PhoneL2Placement().shortcuts);
    }
    // The stored fraction puts the square back where it was dropped.
    auto placement = layout.dropped({PhoneL2Panel::tools, {150, 300}});
    PhoneL2Layout again({390, 844}, portraitInsets, 0, Surface::remote, placement);
    EXPECT_NEAR(again.controlPanel.origin.y, 355, 1e-9);
}

TEST(PhoneL2Layout, Mirrored) {
    PhoneL2Placement placement;
    // The landscape placement comes first, the portrait one second. Mirroring flips the axis along
    // the long side of the window: x in landscape (0.2 to 0.8) and y in portrait (0.1 to 0.9).
    placement.tools = PanelSpot(FloatingControlPlacement(0.2, 0.3), FloatingControlPlacement(0.4, 0.1));
    PhoneL2Layout landscape({844, 390}, landscapeInsets, 0, Surface::remote, placement);
    auto mirrored = landscape.mirrored(PhoneL2Panel::tools);
    EXPECT_EQ(mirrored.tools.landscape, FloatingControlPlacement(0.8, 0.3));
    EXPECT_EQ(mirrored.tools.portrait, placement.tools.portrait);
    PhoneL2Layout portrait({390, 844}, portraitInsets, 0, Surface::remote, placement);
    EXPECT_EQ(portrait.mirrored(PhoneL2Panel::tools).tools.portrait, FloatingControlPlacement(0.4, 0.9));
    EXPECT_EQ(portrait.mirrored(PhoneL2Panel::shortcuts).shortcuts.portrait, FloatingControlPlacement(0, 1));
}

TEST(PhoneL2Layout, DegenerateWindow) {
    // Insets and keyboard exceed the window, so sizes clamp to zero instead of going negative,
    // while all seven slots still exist.
    PhoneL2Layout layout({20, 10}, {50, 50, 50, 50}, 100, Surface::viewer);
    EXPECT_EQ(layout.viewport, rect(50, 50, 0, 0));
    EXPECT_EQ(layout.pictureArea, rect(0, 0, 20, 0));
    EXPECT_EQ(layout.slots.size(), 7u);
    EXPECT_EQ(layout.editor.size.width, 0);
}

}  // namespace
}  // namespace kavri
