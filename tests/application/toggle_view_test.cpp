// The switch on screen: its knob follows the value with the style's machine on the manual clock.
#include "tests/application/qt_view_fixture.hpp"

namespace kavri {
namespace {

using testing::ViewTest;

TEST_F(ViewTest, SwitchKnobSlidesWhenTheValueChangesAndStartsWhereTheValueIs) {
    port.current.useVirtualIPadDesktop = true;
    show();
    auto knobAt = [&] { return item("virtualDesktopToggleTrackKnob")->x(); };
    EXPECT_EQ(knobAt(), 18) << "a switch shown on sits at the trailing end at once";
    EXPECT_EQ(item("openAtLoginToggleTrackKnob")->x(), 0);

    auto state = port.current;
    state.useVirtualIPadDesktop = false;
    publish(state);
    EXPECT_EQ(knobAt(), 18);
    advance(0.05);
    const double moving = knobAt();
    EXPECT_LT(moving, 18);
    EXPECT_GT(moving, 0);
    advance(2);
    EXPECT_EQ(knobAt(), 0);

    // With reduced motion the knob stays at the leading end and only fades.
    views.clock.setReduceMotion(true);
    state.useVirtualIPadDesktop = true;
    publish(state);
    advance(0.05);
    EXPECT_EQ(knobAt(), 0);
    EXPECT_EQ(item("virtualDesktopToggleTrackKnob")->opacity(), 1);
    EXPECT_EQ(item("openAtLoginToggleTrackKnob")->opacity(), 0.45);
    views.clock.setReduceMotion(false);
    advance(0);
    EXPECT_EQ(knobAt(), 18) << "motion back on: the knob is drawn where the value is";
}

}  // namespace
}  // namespace kavri
