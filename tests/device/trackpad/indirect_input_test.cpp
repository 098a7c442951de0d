/*
 * Feeds pointer positions, button sets, scrolls and transforms to an IndirectInput and compares
 * the controls it answers as short texts. The input remembers the last position, the buttons held
 * and the scroll or gestures that are open, so the calls within a test build on each other and
 * their order matters. In the scroll and gesture texts the last number is the phase: 1 begins, 2
 * changes, 4 ends and 8 cancels.
 */
#include "KavriMac/device/trackpad/indirect_input.hpp"

#include "tests/device/trackpad/trackpad_script.hpp"

#include <cmath>

namespace kavri::testing {
namespace {

using Strings = std::vector<std::string>;
using Phase = IndirectInput::Phase;

// Checks that every control is valid before turning it into text, so a malformed control fails
// even when its text looks right.
Strings shown(const std::vector<Control>& controls) {
    Strings out;
    for (const auto& control : controls) {
        EXPECT_NO_THROW(control.validate());
        out.push_back(show(control));
    }
    return out;
}

TEST(IndirectInput, PointerSendsDifferencesAndSkipsJumps) {
    IndirectInput input;
    input.sensitivity = 2;
    // The first position only sets the origin, since there is nothing to take a difference from.
    EXPECT_TRUE(input.pointer(10, 10).empty());
    // The difference (3, -1) times the sensitivity of 2.
    EXPECT_EQ(shown(input.pointer(13, 9)), Strings{"move 6 -2"});
    EXPECT_TRUE(input.pointer(13, 9).empty());
    // A jump of 9000 points sends nothing but is still remembered, so the next call measures from
    // 9013 and gives 1 * 2.
    EXPECT_TRUE(input.pointer(9013, 9).empty());
    EXPECT_EQ(shown(input.pointer(9014, 9)), Strings{"move 2 0"});
    input.leavePointer();
    EXPECT_TRUE(input.pointer(0, 0).empty());
}

TEST(IndirectInput, ButtonsSendReleasesThenPresses) {
    IndirectInput input;
    // The argument is the whole set of buttons now down. Button 2 is left out of the answer.
    EXPECT_EQ(shown(input.buttons({0, 2})), Strings{"button 0 down"});
    EXPECT_EQ(shown(input.buttons({1})), (Strings{"button 0 up", "button 1 down"}));
    EXPECT_EQ(shown(input.buttons({0, 1})), Strings{"button 0 down"});
    EXPECT_EQ(shown(input.buttons({})), (Strings{"button 0 up", "button 1 up"}));
}

TEST(IndirectInput, ScrollSequencesAreWellFormed) {
    IndirectInput input;
    EXPECT_TRUE(input.scroll(0, 5, Phase::ended).empty());
    // A change with no scroll open begins one, so the receiver never sees a change without a
    // beginning.
    EXPECT_EQ(shown(input.scroll(0, 3, Phase::changed)), Strings{"scroll 0 3 1"});
    EXPECT_EQ(shown(input.scroll(0, 4, Phase::changed)), Strings{"scroll 0 4 2"});
    // Motion that arrives with the end goes out first as a change, because the end itself carries
    // zero.
    EXPECT_EQ(shown(input.scroll(0, 5, Phase::ended)), (Strings{"scroll 0 5 2", "scroll 0 0 4"}));
    EXPECT_EQ(shown(input.scroll(1, 0, Phase::began)), Strings{"scroll 1 0 1"});
    // A new beginning cancels the scroll still open.
    EXPECT_EQ(shown(input.scroll(2, 0, Phase::began)), (Strings{"scroll 0 0 8", "scroll 2 0 1"}));
    EXPECT_EQ(shown(input.scroll(0, 0, Phase::ended)), Strings{"scroll 0 0 4"});
    EXPECT_TRUE(input.scroll(0, 0, Phase::cancelled).empty());
}

TEST(IndirectInput, TransformsOpenAndCloseTheirGesture) {
    IndirectInput input;
    // The beginning carries no amount; the first amount follows as a change.
    EXPECT_EQ(shown(input.transform(Control::Gesture::magnify, 0.1, Phase::began)),
              (Strings{"gesture 0 0 1", "gesture 0 0.1 2"}));
    EXPECT_EQ(shown(input.transform(Control::Gesture::magnify, 0.2, Phase::began)),
              (Strings{"gesture 0 0 8", "gesture 0 0 1", "gesture 0 0.2 2"}));
    // Rotation opens beside the magnification, which stays open until its own end below.
    EXPECT_EQ(shown(input.transform(Control::Gesture::rotate, 5, Phase::changed)),
              (Strings{"gesture 1 0 1", "gesture 1 5 2"}));
    EXPECT_EQ(shown(input.transform(Control::Gesture::rotate, 0, Phase::ended)), Strings{"gesture 1 0 4"});
    EXPECT_EQ(shown(input.transform(Control::Gesture::magnify, 0.3, Phase::ended)),
              (Strings{"gesture 0 0.3 2", "gesture 0 0 4"}));
    EXPECT_TRUE(input.transform(Control::Gesture::magnify, 0.3, Phase::cancelled).empty());
}

TEST(IndirectInput, BadInputAbandonsEverythingOpen) {
    IndirectInput input;
    input.buttons({0});
    input.transform(Control::Gesture::rotate, 1, Phase::began);
    input.pointer(5, 5);
    // An amount that is not a number releases the button and cancels the rotation, with nothing
    // sent for the scroll itself.
    EXPECT_EQ(shown(input.scroll(std::nan(""), 0, Phase::changed)), (Strings{"button 0 up", "gesture 1 0 8"}));
    EXPECT_TRUE(input.pointer(6, 6).empty());  // the position was forgotten
    input.scroll(0, 1, Phase::began);
    // smartMagnify is not taken as a transform: no gesture goes out, and the open scroll is
    // cancelled.
    EXPECT_EQ(shown(input.transform(Control::Gesture::smartMagnify, 0, Phase::began)), Strings{"scroll 0 0 8"});
    // 8193 is out of range. Nothing was open, so there is nothing to close either.
    EXPECT_EQ(shown(input.scroll(0, 8193, Phase::began)), Strings{});
    input.sensitivity = std::nan("");
    input.buttons({1});
    // The sensitivity is checked even for a first position, which would send no motion anyway.
    EXPECT_EQ(shown(input.pointer(1, 1)), Strings{"button 1 up"});
    EXPECT_EQ(IndirectInput::phase(4), Phase::ended);
    EXPECT_EQ(IndirectInput::phase(3), std::nullopt);
}

}  // namespace
}  // namespace kavri::testing
