#pragma once

#include "KavriMac/wire/control.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kavri {

// Merges the roads by which a key reaches the device app (user-interface presses and releases,
// the physical keyboard's observations, Command+Tab and Command+Space key commands, the modifier
// flags of events) into one stream of key messages: each key goes down once and up once, nothing
// stays held on the Mac after the hardware let it go, and a reset releases everything.
// A plain value: the owner serialises calls, passes one monotonic clock's time with each event and
// sends the returned messages unchanged and in order.
class KeyboardForwarding {
public:
    static const std::set<std::uint16_t>& modifiers();

    KeyboardForwarding() = default;

    const std::set<std::uint16_t>& heldKeys() const { return heldKeys_; }
    // Advanced by every reset; the owner hands the value it read to fallback().
    std::uint64_t generation() const { return generation_; }

    bool acceptsEvent(double time) const { return time > lastResetAt_; }
    bool ownsPress(std::uint16_t code, double time) const;

    // The unfiltered road.
    Control key(std::uint16_t code, bool down, std::optional<bool> capsLock, double time);
    // A user-interface key event.
    std::vector<Control> press(std::uint16_t code, bool down, bool commandShortcut, std::optional<bool> capsLock,
                               double time);
    // An observation of the physical keyboard.
    std::vector<Control> physicalKey(std::uint16_t code, bool down, bool commandShortcut, double time);
    // Keys the physical keyboard reports as released.
    std::vector<Control> reconcilePhysicalReleases(const std::set<std::uint16_t>& released, double time);
    // The modifier keys the current event's flags say are down.
    std::vector<Control> synchronizeModifiers(const std::set<std::uint16_t>& pressed, double time);
    // A Command+Tab or Command+Space key command.
    std::vector<Control> shortcut(std::uint16_t code, double time);
    // Called by the owner a while after a physical Command+Tab or Command+Space press.
    std::vector<Control> fallback(std::uint16_t code, double pressedAt, std::uint64_t generation, double time);
    std::optional<Control> repeatKey(std::uint16_t code) const;
    std::vector<Control> reset(double time);

private:
    struct ShortcutPress {
        double pressedAt = 0;
        std::optional<double> releasedAt;
        bool delivered = false;
        bool synthetic = false;

        bool covers(double time) const;
    };

    static constexpr double never = -std::numeric_limits<double>::infinity();

    static double recorded(const std::map<std::uint16_t, double>& times, std::uint16_t code);
    static void raise(std::map<std::uint16_t, double>& times, std::uint16_t code, double time);
    ShortcutPress* pressRecord(std::uint16_t code);
    std::vector<Control> shortcutControls(std::uint16_t code, double time);

    std::set<std::uint16_t> heldKeys_;
    std::uint64_t generation_ = 0;
    std::map<std::uint16_t, double> delivered_;
    double lastResetAt_ = never;
    std::map<std::uint16_t, ShortcutPress> shortcutPresses_;
    std::map<std::uint16_t, double> keyCommandDelivered_;
    std::map<std::uint16_t, double> physicalReleased_;
    std::map<std::uint16_t, double> uiPressed_;
};

}  // namespace kavri
