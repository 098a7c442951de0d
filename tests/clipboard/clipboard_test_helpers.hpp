/*
 * Small builders shared by the clipboard tests: byte vectors from text, the message of a thrown
 * exception, and clipboard control messages.
 */
#pragma once

#include "KavriMac/wire/control.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The message an action throws, or empty when it throws nothing.
inline std::string errorOf(const std::function<void()>& action) {
    // Only exceptions derived from std::exception are turned into text; anything else passes
    // through and fails the test.
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

inline Control clipboard(Control::ClipboardStep step, std::optional<std::uint64_t> id = std::nullopt,
                         std::optional<std::int64_t> count = std::nullopt, std::string text = {}) {
    // The step travels as the message's code. An id or count that is left out stays absent, which
    // differs from sending zero.
    Control control(Control::Kind::clipboard, 0, 0, static_cast<std::uint16_t>(step), false, std::move(text));
    control.inputSequence = id;
    control.byteCount = count;
    return control;
}

}  // namespace kavri
