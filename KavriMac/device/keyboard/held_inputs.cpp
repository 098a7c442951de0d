/*
 * Follows presses and scrolls as they happen, so that handOver() can end whatever is still open
 * and start again empty.
 */
#include "KavriMac/device/keyboard/held_inputs.hpp"

namespace kavri {
namespace {

constexpr std::uint16_t scrollBegan = 1;
constexpr std::uint16_t scrollChanged = 2;
constexpr std::uint16_t scrollEnded = 4;

}  // namespace

bool HeldInputs::press(const Control& control) {
    const Input input{control.kind, control.code};
    if (control.down) {
        // The set keeps one entry however often a down repeats, so a single up clears it.
        held_.insert(input);
        return true;
    }
    return held_.erase(input) > 0;
}

std::optional<std::uint16_t> HeldInputs::scroll(bool active) {
    if (active) {
        // Calls with true, true, false give 1, 2, 4; another false gives none.
        const bool began = !scrolling_;
        scrolling_ = true;
        return began ? scrollBegan : scrollChanged;
    }
    if (!scrolling_) return std::nullopt;
    scrolling_ = false;
    return scrollEnded;
}

std::vector<Control> HeldInputs::handOver() {
    std::vector<Control> controls;
    if (scrolling_) controls.push_back(Control::scroll(0, 0, scrollEnded));
    if (!held_.empty()) controls.emplace_back(Control::Kind::releaseAll);
    held_.clear();
    scrolling_ = false;
    return controls;
}

}  // namespace kavri
