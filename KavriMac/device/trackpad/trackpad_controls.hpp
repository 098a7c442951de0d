#pragma once

#include "KavriMac/wire/control.hpp"

#include <initializer_list>
#include <vector>

// The phases and key sequences the device's interpreters send.
namespace kavri::trackpad {

// Scroll and gesture phases.
inline constexpr std::uint16_t began = 1;
inline constexpr std::uint16_t changed = 2;
inline constexpr std::uint16_t ended = 4;
inline constexpr std::uint16_t cancelled = 8;

inline std::vector<Control> click(std::uint16_t code) {
    return {Control::button(code, true), Control::button(code, false)};
}

// Keys pressed in order, then released in reverse: {59, 55, 2} is Control-Command-D.
inline std::vector<Control> keyStrokes(std::initializer_list<std::uint16_t> codes) {
    std::vector<Control> out;
    for (auto code : codes) out.push_back(Control::key(code, true));
    for (auto it = std::rbegin(codes); it != std::rend(codes); ++it) out.push_back(Control::key(*it, false));
    return out;
}
inline std::vector<Control> chord(std::uint16_t modifier, std::uint16_t keyCode) {
    return keyStrokes({modifier, keyCode});
}

}  // namespace kavri::trackpad
