/*
 * Gives the sink tests short builders for controls and a fixture that connects an `InputSink` to
 * simulated platform services. A control goes into the sink, comes out through one of two posting
 * callbacks, and is read back with `posted`. The simulators are shared by the whole process, so
 * they are reset before and after each test. The callbacks read the fixture's members when called,
 * so a test can change them after the sink is made.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KavriMac/input/input_sink.hpp"
#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/display/simulated_displays.hpp"
#include "platform/events/simulated_events.hpp"
#include "platform/workspace/workspace.hpp"

namespace kavri::testing {

inline Control move(double x, double y) { return Control(Control::Kind::move, x, y); }
inline Control button(std::uint16_t code, bool down) { return Control(Control::Kind::button, 0, 0, code, down); }
// The phase travels in the slot that holds the code of a key or button, and `momentum` in the slot
// for `down`.
inline Control scroll(double x, double y, std::uint16_t phase, bool momentum = false) {
    return Control(Control::Kind::scroll, x, y, phase, momentum);
}
// An unset `capsLock` differs from false: the control then says nothing about that state.
inline Control key(std::uint16_t code, bool down, std::string text = {}, std::optional<bool> capsLock = {}) {
    Control control(Control::Kind::key, 0, 0, code, down, std::move(text));
    control.capsLock = capsLock;
    return control;
}
inline Control text(std::string typed) { return Control(Control::Kind::text, 0, 0, 0, false, std::move(typed)); }
// The amount and the phase take the places of x and y, which is why the phase is a double here but
// an integer for `scroll`.
inline Control gesture(std::uint16_t code, double amount, double phase) {
    return Control(Control::Kind::gesture, amount, phase, code);
}
inline Control pen(double x, double y, std::uint16_t step, std::optional<double> pressure = {}) {
    Control control(Control::Kind::pen, x, y, step);
    control.pressure = pressure;
    return control;
}
inline Control releaseAllMessage() { return Control(Control::Kind::releaseAll); }

// A sink on the simulated Mac: one 1920 x 1080 display, a virtual clock and a queue that
// share time, input posted at the HID tap and gestures at the session tap.
class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetMac();
        sink = makeSink();
    }

    void TearDown() override {
        // The sink goes first, so anything it might still post while being destroyed is wiped by
        // the reset and cannot show up in the next test.
        sink.reset();
        resetMac();
    }

    static void resetMac() {
        SimulatedEvents::shared().reset();
        SimulatedDisplays::shared().reset();
        SimulatedAccessibility::shared().reset();
        SimulatedWorkspace::shared().reset();
    }

    // The callbacks capture the fixture, so a sink made here must not outlive it. The defaults are
    // a preparer that does nothing and an empty cursor reader.
    std::unique_ptr<InputSink> makeSink(InputSink::HangulPreparer prepare = [] {},
                                        InputSink::CursorReader readCursor = {}) {
        auto made = std::make_unique<InputSink>(
            [](const Event& event) { SimulatedEvents::shared().post(EventTap::hid, event); },
            [](const Event& event) { SimulatedEvents::shared().post(EventTap::session, event); },
            std::move(readCursor), [this] { return permitted; }, [this] { return queue.now(); },
            [this] { return doubleClickInterval; }, std::move(prepare),
            [this](const RunningApplication& application) { return fallback && application.processIdentifier > 0; });
        made->setOnEvent([this](const Control& control) { observed.push_back(control.kind); });
        return made;
    }

    // Drops the tap of each entry; use `postedWithTaps` where the tap matters.
    std::vector<Event> posted() const {
        std::vector<Event> events;
        for (const auto& entry : SimulatedEvents::shared().posted()) events.push_back(entry.event);
        return events;
    }
    std::vector<SimulatedEvents::Posted> postedWithTaps() const { return SimulatedEvents::shared().posted(); }
    void clearPosted() {
        SimulatedEvents::shared().clearPosted();
        observed.clear();
    }
    void setPointer(Point point) { SimulatedEvents::shared().setPointer(point); }

    // Stands still unless a test advances it, so controls applied in a row all carry the same
    // time.
    ManualQueue queue{100.0};
    bool permitted = true;
    bool fallback = false;
    double doubleClickInterval = 0.5;
    std::vector<Control::Kind> observed;
    std::unique_ptr<InputSink> sink;
};

inline std::vector<std::uint16_t> units(std::u16string_view text) { return {text.begin(), text.end()}; }

}  // namespace kavri::testing
