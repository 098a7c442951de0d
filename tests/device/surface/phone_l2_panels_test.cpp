/*
 * Checks PhoneL2Panels, the small state holder for the tools bar and the shortcuts panel, without
 * any geometry. A table walks each shortcuts state through both toggles, and the rest covers
 * equality by draft and the independence of the two panels.
 */
#include "KavriMac/device/surface/phone_l2_layout.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Shortcuts = PhoneL2Panels::Shortcuts;
using K = Shortcuts::Kind;

TEST(PhoneL2Panels, ShortcutsStateMachine) {
    struct Row {
        Shortcuts from;
        // The state expected after each toggle from the same start. The shortcuts toggle closes
        // whatever is shown and opens from closed; the card toggle switches between folded and
        // open, and from closed it goes to folded.
        K toggleShortcuts;
        K toggleCard;
        bool shown;
        bool open;
    };
    const std::vector<Row> table{
        {Shortcuts::closed(), K::open, K::folded, false, false},
        {Shortcuts::folded(), K::closed, K::open, true, false},
        {Shortcuts::open(), K::closed, K::folded, true, true},
        {Shortcuts::editing(ShortcutDraft()), K::closed, K::folded, true, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(static_cast<int>(row.from.kind()));
        PhoneL2Panels panels(false, row.from);
        EXPECT_EQ(panels.shortcutsShown(), row.shown);
        EXPECT_EQ(panels.shortcutsOpen(), row.open);
        EXPECT_EQ(panels.draft().has_value(), row.from.kind() == K::editing);
        // Each toggle works on its own copy, so the second starts from the row's state and not
        // from the first one's result.
        auto a = panels;
        a.toggleShortcuts();
        EXPECT_EQ(a.shortcuts.kind(), row.toggleShortcuts);
        EXPECT_FALSE(a.draft());  // the draft goes with the editor
        auto b = panels;
        b.toggleShortcutCard();
        EXPECT_EQ(b.shortcuts.kind(), row.toggleCard);
        EXPECT_FALSE(b.toolsOpen);
    }
    // Editing states are equal when their drafts are.
    const ShortcutDraft star;
    const ShortcutDraft heart(ShortcutIcon::heart, {});
    EXPECT_EQ(PhoneL2Panels(false, Shortcuts::editing(star)), PhoneL2Panels(false, Shortcuts::editing(ShortcutDraft())));
    EXPECT_NE(PhoneL2Panels(false, Shortcuts::editing(star)), PhoneL2Panels(false, Shortcuts::editing(heart)));
    EXPECT_EQ(PhoneL2Panels(false, Shortcuts::editing(heart)).draft(), heart);

    PhoneL2Panels panels;
    EXPECT_FALSE(panels.toolsOpen);
    EXPECT_EQ(panels.shortcuts.kind(), K::closed);
    // Toggling the tools leaves the shortcuts state alone, so both panels can be open together.
    panels.toggleTools();
    EXPECT_TRUE(panels.toolsOpen);
    EXPECT_EQ(panels.shortcuts.kind(), K::closed);
    panels.toggleTools();
    EXPECT_FALSE(panels.toolsOpen);
}

}  // namespace
}  // namespace kavri
