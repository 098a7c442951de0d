/*
 * Checks how held keys, held buttons and an open scroll are tracked, and what must be sent when
 * input is handed over. Presses and scroll steps build up state, and handOver turns it into
 * closing messages and clears it.
 */
#include "KavriMac/device/keyboard/held_inputs.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Kind = Control::Kind;

Control input(Kind kind, std::uint16_t code, bool down) { return Control(kind, 0, 0, code, down); }

TEST(HeldInputs, PressesAndReleases) {
    HeldInputs inputs;
    EXPECT_TRUE(inputs.press(input(Kind::key, 1, true)));
    // A repeated press is accepted but not stored twice: with the button of the same code, held
    // has two entries, not three.
    EXPECT_TRUE(inputs.press(input(Kind::key, 1, true)));
    EXPECT_TRUE(inputs.press(input(Kind::button, 1, true)));
    EXPECT_EQ(inputs.held().size(), 2u);
    EXPECT_TRUE(inputs.press(input(Kind::key, 1, false)));
    // Key 1 is no longer held, so its second release is turned away.
    EXPECT_FALSE(inputs.press(input(Kind::key, 1, false)));
    EXPECT_TRUE(inputs.press(input(Kind::button, 1, false)));
    EXPECT_TRUE(inputs.held().empty());
}

TEST(HeldInputs, ScrollPhases) {
    HeldInputs inputs;
    EXPECT_EQ(inputs.scroll(false), std::nullopt);
    // Successive calls give 1 on the first active step, 2 while it continues and 4 on ending; with
    // no scroll open, ending gives nothing.
    EXPECT_EQ(inputs.scroll(true), 1);
    EXPECT_EQ(inputs.scroll(true), 2);
    EXPECT_EQ(inputs.scroll(false), 4);
    EXPECT_EQ(inputs.scroll(false), std::nullopt);
    EXPECT_EQ(inputs.scroll(true), 1);
}

TEST(HeldInputs, HandOverEndsTheScrollThenReleasesEverything) {
    const Control ended(Kind::scroll, 0, 0, 4, false);
    const Control releaseAll(Kind::releaseAll);
    struct Case {
        const char* name;
        bool key;
        bool scroll;
        std::vector<Control> sent;
    };
    const Case cases[] = {
        {"key and scroll", true, true, {ended, releaseAll}},
        {"key only", true, false, {releaseAll}},
        {"scroll only", false, true, {ended}},
        {"nothing", false, false, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        HeldInputs inputs;
        if (row.key) inputs.press(input(Kind::key, 0, true));
        if (row.scroll) inputs.scroll(true);
        const auto sent = inputs.handOver();
        EXPECT_EQ(sent, row.sent);
        for (const Control& control : sent) EXPECT_NO_THROW(control.validate());
        EXPECT_TRUE(inputs.handOver().empty());
        EXPECT_FALSE(inputs.scrolling());
        // Getting 1 rather than 2 shows that handOver closed the old scroll.
        EXPECT_EQ(inputs.scroll(true), 1);
    }
}

}  // namespace
}  // namespace kavri
