#pragma once

#include "KavriMac/device/trackpad/trackpad.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kavri::testing {

// Controls as short texts, so scripts compare with a table: "move 8.4 0", "button 0 down",
// "scroll 0 5 1", "gesture 0 0.25 2", "key 55 up", "action 1", "releaseAll".
inline std::string show(const Control& control) {
    auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4g", value + 0.0);
        return std::string(text);
    };
    auto upDown = [](bool down) { return down ? std::string("down") : std::string("up"); };
    switch (control.kind) {
    case Control::Kind::move: return "move " + number(control.x) + " " + number(control.y);
    case Control::Kind::button: return "button " + std::to_string(control.code) + " " + upDown(control.down);
    case Control::Kind::scroll:
        return std::string(control.down ? "momentum " : "scroll ") + number(control.x) + " " + number(control.y) +
               " " + std::to_string(control.code);
    case Control::Kind::gesture:
        return "gesture " + std::to_string(control.code) + " " + number(control.x) + " " + number(control.y);
    case Control::Kind::key: return "key " + std::to_string(control.code) + " " + upDown(control.down);
    case Control::Kind::systemAction: return "action " + std::to_string(control.code);
    case Control::Kind::releaseAll: return "releaseAll";
    default: return "other";
    }
}

// One touch frame of a script: the fingers down at `time`.
struct Frame {
    double time;
    std::vector<Finger> fingers;
};

// Drives a trackpad through frames, checks that every control it answers is valid, and keeps
// them all as texts.
struct TouchScript {
    Trackpad pad;
    std::vector<Control> controls;

    std::vector<std::string> run(const std::vector<Frame>& frames) {
        std::vector<std::string> out;
        for (const auto& frame : frames) take(pad.update(frame.fingers, frame.time), out);
        return out;
    }
    std::vector<std::string> take(std::vector<Control> answered) {
        std::vector<std::string> out;
        take(std::move(answered), out);
        return out;
    }
    void take(std::vector<Control> answered, std::vector<std::string>& out) {
        for (auto& control : answered) {
            EXPECT_NO_THROW(control.validate()) << show(control);
            out.push_back(show(control));
            controls.push_back(std::move(control));
        }
    }
    // Buttons still down after everything the script sent.
    std::vector<std::uint16_t> buttonsDown() const {
        std::vector<std::uint16_t> down;
        for (const auto& control : controls) {
            if (control.kind == Control::Kind::releaseAll) down.clear();
            if (control.kind != Control::Kind::button) continue;
            std::erase(down, control.code);
            if (control.down) down.push_back(control.code);
        }
        return down;
    }
};

// A finger sliding from (x, y) by (dx, dy) in `steps` frames of `interval` from `start`.
inline std::vector<Frame> slide(int id, double x, double y, double dx, double dy, int steps, double start,
                                double interval = 0.01) {
    std::vector<Frame> frames;
    for (int i = 0; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps;
        frames.push_back({start + i * interval, {{id, x + dx * t, y + dy * t}}});
    }
    return frames;
}

}  // namespace kavri::testing
