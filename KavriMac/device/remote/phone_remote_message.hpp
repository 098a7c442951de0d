#pragma once

#include "KavriMac/wire/control.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kavri {

// One input control on the phone-remote link, numbered so that pointer motion, sent unreliably,
// can be lost or reordered without losing distance: a motion carries its epoch's running total.
struct PhoneRemoteMessage {
    // For pointer motion a move of (0, 0); the distance is in x and y.
    Control control;
    // Reliable controls the sender had sent before this message.
    std::uint64_t epoch = 0;
    // A motion's position in its epoch, from 1; for a reliable control, the epoch's motion count.
    std::uint64_t sequence = 0;
    // The sender's total pointer motion in this epoch.
    double x = 0;
    double y = 0;

    PhoneRemoteMessage(Control control, std::uint64_t epoch, std::uint64_t sequence, double x, double y)
        : control(std::move(control)), epoch(epoch), sequence(sequence), x(x), y(y) {}

    // Everything but pointer motion must arrive, in order.
    bool reliable() const { return control.kind != Control::Kind::move; }

    bool operator==(const PhoneRemoteMessage&) const = default;
};

// What travels on the link and how it is named on the local network.
struct PhoneRemoteProtocol {
    static constexpr std::string_view serviceType = "kavri-remote";
    static constexpr std::size_t maximumBytes = 8192;

    static constexpr std::string_view tooLarge = "Remote input payload is too large";
    static constexpr std::string_view kindNotAllowed = "Remote input kind is not allowed";
    static constexpr std::string_view invalidMotion = "Invalid remote motion";
    // Any other fault of the message's own JSON; the embedded control keeps its own texts.
    static constexpr std::string_view invalidJson = "Invalid remote input JSON";

    // Input kinds only: session, clipboard, display, microphone and enrollment traffic stay off.
    static bool accepts(const Control& control);

    static std::vector<std::uint8_t> encode(const PhoneRemoteMessage& message);
    static PhoneRemoteMessage decode(std::span<const std::uint8_t> data);
};

}  // namespace kavri
