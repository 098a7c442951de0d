/*
 * Turns raw pointer positions, button sets, scroll deltas and transforms into controls whose
 * begins and ends match. The object remembers the last position, the held buttons and which scroll
 * or gestures are open, and compares each report with that memory. Missing or repeated begins are
 * repaired here, so a receiver sees a begin before any change or end. Unusable values lead to
 * `cancel`, which closes whatever is open and clears the memory.
 */
#include "KavriMac/device/trackpad/indirect_input.hpp"

#include "KavriMac/device/trackpad/trackpad_controls.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kavri {

namespace {

constexpr double bound = 8192;

// The bound itself is accepted; infinities and values that are not numbers fail the first test.
bool usable(double value) { return std::isfinite(value) && std::abs(value) <= bound; }

}  // namespace

std::optional<IndirectInput::Phase> IndirectInput::phase(std::uint16_t raw) {
    // Just the four single values are known; a combination such as 3 gives no phase.
    switch (raw) {
    case 1: return Phase::began;
    case 2: return Phase::changed;
    case 4: return Phase::ended;
    case 8: return Phase::cancelled;
    default: return std::nullopt;
    }
}

std::vector<Control> IndirectInput::pointer(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(sensitivity)) return cancel();
    std::vector<Control> out;
    // The first position after a reset has nothing to be compared with and sends no move. With a
    // sensitivity of 2, going from x 10 to x 13 sends 6.
    if (position_) {
        double dx = sensitivity * (x - position_->x);
        double dy = sensitivity * (y - position_->y);
        if (usable(dx) && usable(dy) && (dx != 0 || dy != 0)) out.push_back(Control::move(dx, dy));
    }
    // The position is stored even when the step was dropped as too large, so the next move is
    // measured from the new place and does not repeat the jump.
    position_ = Position{x, y};
    return out;
}

std::vector<Control> IndirectInput::buttons(std::set<std::uint16_t> pressed) {
    std::erase_if(pressed, [](std::uint16_t code) { return code > 1; });
    std::vector<Control> out;
    // Releases go out before presses, and a button in both sets sends nothing: from {0} to {1}
    // gives 0 up, then 1 down.
    for (auto code : heldButtons_) {
        if (pressed.count(code) == 0) out.push_back(Control::button(code, false));
    }
    for (auto code : pressed) {
        if (heldButtons_.count(code) == 0) out.push_back(Control::button(code, true));
    }
    heldButtons_ = std::move(pressed);
    return out;
}

std::vector<Control> IndirectInput::scroll(double x, double y, Phase phase) {
    if (!usable(x) || !usable(y)) return cancel();
    std::vector<Control> out;
    switch (phase) {
    case Phase::began:
        // A second begin closes the scroll still open, so begins never nest.
        if (scrolling_) out.push_back(Control::scroll(0, 0, trackpad::cancelled));
        scrolling_ = true;
        out.push_back(Control::scroll(x, y, trackpad::began));
        break;
    case Phase::changed:
        out.push_back(Control::scroll(x, y, scrolling_ ? trackpad::changed : trackpad::began));
        scrolling_ = true;
        break;
    case Phase::ended:
        if (!scrolling_) break;
        scrolling_ = false;
        // The last delta travels as a change, because the end is sent with zero movement.
        if (x != 0 || y != 0) out.push_back(Control::scroll(x, y, trackpad::changed));
        out.push_back(Control::scroll(0, 0, trackpad::ended));
        break;
    case Phase::cancelled:
        if (!scrolling_) break;
        scrolling_ = false;
        out.push_back(Control::scroll(0, 0, trackpad::cancelled));
        break;
    }
    return out;
}

std::vector<Control> IndirectInput::transform(Control::Gesture gesture, double value, Phase phase) {
    // `smartMagnify` is not handled as a phased gesture here, so it is treated like an unusable
    // value.
    if (gesture == Control::Gesture::smartMagnify || !usable(value)) return cancel();
    auto code = static_cast<std::uint16_t>(gesture);
    bool open = activeGestures_.count(code) != 0;
    std::vector<Control> out;
    switch (phase) {
    case Phase::began:
        if (open) out.push_back(Control::gesture(gesture, 0, trackpad::cancelled));
        activeGestures_.insert(code);
        out.push_back(Control::gesture(gesture, 0, trackpad::began));
        // The begin carries zero, so a starting value needs a change of its own.
        if (value != 0) out.push_back(Control::gesture(gesture, value, trackpad::changed));
        break;
    case Phase::changed:
        if (!open) out.push_back(Control::gesture(gesture, 0, trackpad::began));
        activeGestures_.insert(code);
        out.push_back(Control::gesture(gesture, value, trackpad::changed));
        break;
    case Phase::ended:
    case Phase::cancelled:
        if (!open) break;
        activeGestures_.erase(code);
        if (phase == Phase::cancelled) {
            out.push_back(Control::gesture(gesture, 0, trackpad::cancelled));
            break;
        }
        if (value != 0) out.push_back(Control::gesture(gesture, value, trackpad::changed));
        out.push_back(Control::gesture(gesture, 0, trackpad::ended));
        break;
    }
    return out;
}

std::vector<Control> IndirectInput::cancel() {
    // An empty set releases every held button and leaves `heldButtons_` empty.
    std::vector<Control> out = buttons({});
    if (scrolling_) out.push_back(Control::scroll(0, 0, trackpad::cancelled));
    for (auto code : activeGestures_) {
        out.push_back(Control::gesture(static_cast<Control::Gesture>(code), 0, trackpad::cancelled));
    }
    position_.reset();
    scrolling_ = false;
    activeGestures_.clear();
    return out;
}

}  // namespace kavri
