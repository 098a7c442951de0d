#pragma once

#include "KavriMac/wire/control.hpp"

#include <initializer_list>
#include <vector>

// The input controls the device's interpreters send, built one way everywhere.
namespace kavri::trackpad {

// Scroll and gesture phases.
inline constexpr std::uint16_t began = 1;
inline constexpr std::uint16_t changed = 2;
inline constexpr std::uint16_t ended = 4;
inline constexpr std::uint16_t cancelled = 8;

inline Control move(double x, double y) { return Control(Control::Kind::move, x, y); }
inline Control button(std::uint16_t code, bool down) { return Control(Control::Kind::button, 0, 0, code, down); }
inline std::vector<Control> click(std::uint16_t code) { return {button(code, true), button(code, false)}; }
inline Control scroll(double x, double y, std::uint16_t phase) { return Control(Control::Kind::scroll, x, y, phase); }
inline Control gesture(Control::Gesture gesture, double amount, std::uint16_t phase) {
    return Control(Control::Kind::gesture, amount, phase, static_cast<std::uint16_t>(gesture));
}
inline Control key(std::uint16_t code, bool down) { return Control(Control::Kind::key, 0, 0, code, down); }
inline Control systemAction(Control::SystemAction action) {
    return Control(Control::Kind::systemAction, 0, 0, static_cast<std::uint16_t>(action));
}

// Keys pressed in order, then released in reverse: {59, 55, 2} is Control-Command-D.
inline std::vector<Control> keyStrokes(std::initializer_list<std::uint16_t> codes) {
    std::vector<Control> out;
    for (auto code : codes) out.push_back(key(code, true));
    for (auto it = std::rbegin(codes); it != std::rend(codes); ++it) out.push_back(key(*it, false));
    return out;
}
inline std::vector<Control> chord(std::uint16_t modifier, std::uint16_t keyCode) {
    return keyStrokes({modifier, keyCode});
}

}  // namespace kavri::trackpad
