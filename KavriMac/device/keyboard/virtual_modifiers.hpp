#pragma once

#include "KavriMac/wire/control.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// The on-screen modifier keys and the text typed on the on-screen keyboard. A tap latches a
// modifier for the next key stroke, a second tap soon after locks it down on the Mac; while one is
// latched or locked, typed text becomes key strokes wrapped in it (latched Control, then "c", is
// Control+C). A plain value: the owner serialises calls and sends what they return in order.
class VirtualModifiers {
public:
    enum class State { off, next, locked };

    struct KeyStroke {
        std::uint16_t code = 0;
        bool shift = false;
        bool operator==(const KeyStroke&) const = default;
    };

    // Control, Option, Command, Shift: the only codes ever latched or locked.
    static constexpr std::array<std::uint16_t, 4> codes{59, 58, 55, 56};
    // The longest gap between two taps that locks a modifier.
    static constexpr double lockInterval = 0.35;

    VirtualModifiers() = default;

    // A missing entry counts as off.
    const std::map<std::uint16_t, State>& states() const { return states_; }
    void setStates(std::map<std::uint16_t, State> states) { states_ = std::move(states); }
    State state(std::uint16_t code) const;
    bool isActive() const;

    bool capsLock() const { return capsLock_; }
    void setCapsLock(bool on) { capsLock_ = on; }

    std::vector<Control> tap(std::uint16_t code, double time);
    // Flips the device's caps lock; the host adopts the state the message carries.
    Control toggleCapsLock();
    // `held`: keys other input already holds down on the host.
    std::vector<Control> begin(std::uint16_t code, bool shift, const std::set<std::uint16_t>& held);
    std::vector<Control> end(std::uint16_t code);
    std::vector<Control> type(std::string_view text, const std::set<std::uint16_t>& held);
    // Learns from a key message sent for the hardware keyboard; true when something shown changed.
    bool observeHardware(const Control& control);
    // Releases every key this value holds down on the host; caps lock is kept.
    std::vector<Control> reset();

    // The stroke that types one character (a user-perceived character, in UTF-8), if a key has it.
    static std::optional<KeyStroke> keyStroke(std::string_view character);
    // The text as Shift would type it; none for empty text or text with white space.
    static std::optional<std::string> shiftedText(std::string_view text);

private:
    bool anyActive(std::initializer_list<std::uint16_t> of) const;
    Control typedText(std::string_view text) const;
    void spendLatches();

    std::map<std::uint16_t, State> states_;
    bool capsLock_ = false;
    std::map<std::uint16_t, double> lastTap_;
    // Per begun key stroke, the modifiers pressed on the host for it, in press order.
    std::map<std::uint16_t, std::vector<std::uint16_t>> wrapping_;
};

}  // namespace kavri
