#pragma once

#include "KavriMac/device/remote/phone_remote_message.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace kavri {

// The controller's end: numbers outgoing controls and turns pointer motion into running totals.
class PhoneRemoteMotionSender {
public:
    using Deliver = std::function<void(const PhoneRemoteMessage&)>;

    // Hands the wrapped control to `deliver` (the transport); its error is passed on. A motion
    // counts even when delivery fails, since the next one carries the total anyway; a reliable
    // control that fails leaves the sender as it was.
    void send(const Control& control, const Deliver& deliver);

    std::uint64_t epoch() const { return epoch_; }
    std::uint64_t sequence() const { return sequence_; }
    double totalX() const { return totalX_; }
    double totalY() const { return totalY_; }

private:
    std::uint64_t epoch_ = 0;
    std::uint64_t sequence_ = 0;
    double totalX_ = 0;
    double totalY_ = 0;
};

// The receiving device's end: turns the totals back into pointer motion, in order with the
// reliable controls. Messages come from PhoneRemoteProtocol::decode.
class PhoneRemoteMotionReceiver {
public:
    // The controls to forward to the host session, in order.
    std::vector<Control> receive(const PhoneRemoteMessage& message);

    std::uint64_t epoch() const { return epoch_; }
    std::uint64_t sequence() const { return sequence_; }
    double appliedX() const { return appliedX_; }
    double appliedY() const { return appliedY_; }
    const std::optional<PhoneRemoteMessage>& waiting() const { return waiting_; }

private:
    void advance(const PhoneRemoteMessage& message, std::vector<Control>& out);

    std::uint64_t epoch_ = 0;
    std::uint64_t sequence_ = 0;
    double appliedX_ = 0;
    double appliedY_ = 0;
    // The newest motion of a later epoch, held until the reliable control before it arrives.
    std::optional<PhoneRemoteMessage> waiting_;
};

}  // namespace kavri
