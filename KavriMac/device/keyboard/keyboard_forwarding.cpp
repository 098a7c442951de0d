/*
 * Decides which messages the host still needs for each key report, by comparing the report's time
 * with the held set and with per-key times of earlier deliveries and releases. Ordinary
 * transitions go through press and physicalKey; reconcilePhysicalReleases and synchronizeModifiers
 * work out differences and feed them to those two. Command+Tab and Command+Space also get a press
 * record, opened by physicalKey, from which shortcut and fallback tell whether the chord has
 * already been played. A reset moves a time barrier and the generation, so press, physicalKey and
 * fallback ignore what began before it.
 */
#include "KavriMac/device/keyboard/keyboard_forwarding.hpp"

#include "KavriMac/wire/control.hpp"

#include <algorithm>
#include <iterator>

namespace kavri {
namespace {

constexpr std::uint16_t tabKey = 48;
constexpr std::uint16_t spaceKey = 49;
constexpr std::uint16_t capsLockKey = 57;
// How far a user-interface event may stray from the physical press it belongs to.
constexpr double pressSlack = 0.05;
// A key command this soon after a delivered press's release is the same press echoing.
constexpr double releaseEcho = 0.1;

bool isModifier(std::uint16_t code) { return KeyboardForwarding::modifiers().contains(code); }
bool isModifierOtherThanCapsLock(std::uint16_t code) { return code != capsLockKey && isModifier(code); }
bool isShortcutKey(std::uint16_t code) { return code == tabKey || code == spaceKey; }

// Caps Lock's own message never reports a caps-lock state: the host reads its down as the toggle.
Control withCapsLock(Control control, std::optional<bool> capsLock) {
    if (control.code != capsLockKey) control.capsLock = capsLock;
    return control;
}

void append(std::vector<Control>& to, std::vector<Control> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// Both sides of Command, Shift, Option and Control, plus Caps Lock (57).
const std::set<std::uint16_t>& KeyboardForwarding::modifiers() {
    static const std::set<std::uint16_t> codes{54, 55, 56, 57, 58, 59, 60, 61, 62};
    return codes;
}

// Without a release the span is open-ended. Pressed at 10.0 and released at 10.2, it covers
// roughly 9.95 to 10.25.
bool KeyboardForwarding::ShortcutPress::covers(double time) const {
    return time >= pressedAt - pressSlack && (!releasedAt || time <= *releasedAt + pressSlack);
}

// A missing entry reads as minus infinity, so every finite time compares as later and callers need
// no separate check.
double KeyboardForwarding::recorded(const std::map<std::uint16_t, double>& times, std::uint16_t code) {
    auto found = times.find(code);
    return found == times.end() ? never : found->second;
}

// Keeps the later of the two times, because reports by different roads can arrive out of order.
void KeyboardForwarding::raise(std::map<std::uint16_t, double>& times, std::uint16_t code, double time) {
    times[code] = std::max(time, recorded(times, code));
}

KeyboardForwarding::ShortcutPress* KeyboardForwarding::pressRecord(std::uint16_t code) {
    auto found = shortcutPresses_.find(code);
    return found == shortcutPresses_.end() ? nullptr : &found->second;
}

bool KeyboardForwarding::ownsPress(std::uint16_t code, double time) const {
    auto found = delivered_.find(code);
    return heldKeys_.contains(code) && found != delivered_.end() && time >= found->second;
}

// Checks neither the reset barrier nor whether the key is already held, but records the change so
// the filtered roads see it.
Control KeyboardForwarding::key(std::uint16_t code, bool down, std::optional<bool> capsLock, double time) {
    if (down) {
        heldKeys_.insert(code);
        delivered_[code] = time;
    } else {
        heldKeys_.erase(code);
    }
    return withCapsLock(Control::key(code, down), capsLock);
}

std::vector<Control> KeyboardForwarding::press(std::uint16_t code, bool down, bool commandShortcut,
                                               std::optional<bool> capsLock, double time) {
    // The comparison is inclusive: an event stamped with the reset's own time is dropped too.
    if (time <= lastResetAt_) return {};
    if (down) {
        // A late echo of a modifier the hardware has already let go.
        if (isModifierOtherThanCapsLock(code) && time <= recorded(physicalReleased_, code)) return {};
        // A repeated down sends nothing. For a modifier it still moves the delivery time forward,
        // so a release stamped between the two downs cannot lift the key: held since 1, down again
        // at 3, a release stamped 2 is ignored.
        if (heldKeys_.contains(code)) {
            if (isModifierOtherThanCapsLock(code)) raise(delivered_, code, time);
            return {};
        }
        // If a key command or fallback already played this press as a chord, its user-interface
        // down would play it twice. Otherwise the record is marked delivered, which stops a later
        // fallback.
        if (ShortcutPress* record = pressRecord(code); record != nullptr && record->covers(time)) {
            if (commandShortcut && record->synthetic) return {};
            record->delivered = true;
        }
        // Lets physicalKey recognise this press when the hardware's report of it arrives
        // afterwards.
        uiPressed_[code] = time;
        heldKeys_.insert(code);
        delivered_[code] = time;
    } else {
        if (!heldKeys_.contains(code)) return {};
        // A release older than the latest delivery belongs to an earlier press.
        if (time < recorded(delivered_, code)) return {};
        // Remembered so that a late down of this modifier, stamped no later than this release, is
        // refused above.
        if (isModifierOtherThanCapsLock(code)) raise(physicalReleased_, code, time);
        heldKeys_.erase(code);
    }
    Control control = withCapsLock(Control::key(code, down), capsLock);
    // With a physical release at 5.0 already seen, a down stamped 4.9 returns down and up
    // together; sending the down alone would leave the key held, since its release has already
    // passed.
    if (down && time <= recorded(physicalReleased_, code)) {
        // Already let go physically: the host gets the whole tap.
        heldKeys_.erase(code);
        return {control, withCapsLock(Control::key(code, false), capsLock)};
    }
    return {control};
}

// Modifier downs are forwarded through press, Tab and Space downs with Command only open a record,
// and ups release whatever is held.
std::vector<Control> KeyboardForwarding::physicalKey(std::uint16_t code, bool down, bool commandShortcut, double time) {
    if (time <= lastResetAt_) return {};
    if (down) {
        if (isModifier(code)) {
            if (code == capsLockKey) return {};
            return press(code, true, false, std::nullopt, time);
        }
        if (isShortcutKey(code) && commandShortcut) {
            // The previous record and the delivery times are read before the new record replaces
            // the old one.
            const ShortcutPress* previous = pressRecord(code);
            const double released = previous != nullptr && previous->releasedAt ? *previous->releasedAt : never;
            const double keyCommand = recorded(keyCommandDelivered_, code);
            const double uiPressed = recorded(uiPressed_, code);
            ShortcutPress record;
            record.pressedAt = time;
            // A key command that came after the previous release and at most 0.05 before this down
            // belongs to this press. Previous release 3.0, key command 4.98, down 5.0: the chord
            // has already been played, so the record starts as synthetic.
            record.synthetic = released < keyCommand && keyCommand >= time - pressSlack;
            // The press also counts as delivered when the key is held or its user-interface down
            // arrived first.
            record.delivered = record.synthetic || heldKeys_.contains(code) ||
                               (released < uiPressed && uiPressed >= time - pressSlack);
            shortcutPresses_[code] = record;
        }
        // The physical down of an ordinary key never reaches the host by this road.
        return {};
    }
    if (isShortcutKey(code)) {
        ShortcutPress* record = pressRecord(code);
        // Only the first release at or after the press closes the record; an older one belongs to
        // a former press.
        if (record != nullptr && !record->releasedAt && time >= record->pressedAt) record->releasedAt = time;
    }
    // Recorded even when the key is not held, because press needs it to complete a down that
    // arrives late.
    raise(physicalReleased_, code, time);
    if (heldKeys_.contains(code) && time >= recorded(delivered_, code)) {
        heldKeys_.erase(code);
        return {Control::key(code, false)};
    }
    return {};
}

std::vector<Control> KeyboardForwarding::reconcilePhysicalReleases(const std::set<std::uint16_t>& released,
                                                                   double time) {
    // The on-screen modifiers are held by the virtual modifier keys, not by the hardware.
    static const std::set<std::uint16_t> onScreen{55, 56, 58, 59};
    // Codes are collected first because physicalKey erases from heldKeys_, which must not happen
    // while that set is being iterated.
    std::vector<std::uint16_t> codes;
    for (std::uint16_t code : heldKeys_) {
        if (released.contains(code) && !onScreen.contains(code)) codes.push_back(code);
    }
    std::vector<Control> controls;
    for (std::uint16_t code : codes) append(controls, physicalKey(code, false, false, time));
    return controls;
}

std::vector<Control> KeyboardForwarding::synchronizeModifiers(const std::set<std::uint16_t>& pressed, double time) {
    if (time <= lastResetAt_) return {};
    // Both sets are taken before any call to press changes heldKeys_. Releases then go out before
    // presses: held 55 with flags showing 56 gives 55 up, then 56 down.
    std::set<std::uint16_t> held;
    std::set<std::uint16_t> down;
    for (std::uint16_t code : modifiers()) {
        if (code == capsLockKey) continue;
        if (heldKeys_.contains(code)) held.insert(code);
        if (pressed.contains(code)) down.insert(code);
    }
    std::vector<Control> controls;
    for (std::uint16_t code : held) {
        if (!down.contains(code)) append(controls, press(code, false, false, std::nullopt, time));
    }
    for (std::uint16_t code : down) {
        if (!held.contains(code)) append(controls, press(code, true, false, std::nullopt, time));
    }
    return controls;
}

// Plays the chord unless the key is held or the record shows this press delivered. With a
// delivered press released at 2.0, a command at 2.08 is an echo and one at 2.2 plays. The key
// itself is not added to heldKeys_.
std::vector<Control> KeyboardForwarding::shortcutControls(std::uint16_t code, double time) {
    if (!isShortcutKey(code) || heldKeys_.contains(code)) return {};
    ShortcutPress* record = pressRecord(code);
    if (record != nullptr && record->delivered && (!record->releasedAt || time <= *record->releasedAt + releaseEcho)) {
        return {};
    }
    delivered_[code] = time;
    if (record != nullptr) record->delivered = record->synthetic = true;
    return Control::commandShortcut(code, heldKeys_);
}

std::vector<Control> KeyboardForwarding::shortcut(std::uint16_t code, double time) {
    const ShortcutPress* record = pressRecord(code);
    // Read before shortcutControls, which marks the record delivered.
    const bool pendingPress = record != nullptr && !record->delivered;
    auto chord = shortcutControls(code, time);
    // The time is kept only when no physical press was waiting, so that physicalKey can match it
    // to a down still to come. Keeping it for a press already matched could make a quick next
    // press look delivered.
    if (!chord.empty() && !pendingPress) keyCommandDelivered_[code] = time;
    return chord;
}

std::vector<Control> KeyboardForwarding::fallback(std::uint16_t code, double pressedAt, std::uint64_t generation,
                                                  double time) {
    if (generation != generation_ || pressedAt <= lastResetAt_ || !isShortcutKey(code)) return {};
    if (const ShortcutPress* record = pressRecord(code)) {
        // The times must be equal: a newer press replaces the record, and the older press's
        // fallback then does nothing.
        if (record->pressedAt != pressedAt || record->delivered) return {};
        return shortcutControls(code, time);
    }
    // The key reached the host by another road.
    if (recorded(delivered_, code) >= pressedAt - pressSlack) return {};
    // The physical down left no record, so one is made here; shortcutControls marks it delivered,
    // and a later report of the same press finds it.
    ShortcutPress record;
    record.pressedAt = pressedAt;
    shortcutPresses_[code] = record;
    return shortcutControls(code, time);
}

// Gives a down message marked "repeat" while an ordinary key is held, and changes no state.
std::optional<Control> KeyboardForwarding::repeatKey(std::uint16_t code) const {
    if (!heldKeys_.contains(code) || isModifier(code)) return std::nullopt;
    Control control = Control::key(code, true);
    control.text = "repeat";
    return control;
}

std::vector<Control> KeyboardForwarding::reset(double time) {
    lastResetAt_ = time;
    std::vector<Control> releases;
    // Ordinary keys are released first, while their modifiers are still down on the host.
    for (std::uint16_t code : heldKeys_) {
        if (!isModifier(code)) releases.push_back(Control::key(code, false));
    }
    for (std::uint16_t code : heldKeys_) {
        if (isModifier(code)) releases.push_back(Control::key(code, false));
    }
    heldKeys_.clear();
    delivered_.clear();
    shortcutPresses_.clear();
    keyCommandDelivered_.clear();
    physicalReleased_.clear();
    uiPressed_.clear();
    // Makes fallbacks holding the earlier generation return nothing.
    ++generation_;
    return releases;
}

}  // namespace kavri
