#pragma once

#include "KavriMac/direct/direct_enrollment.hpp"
#include "KavriMac/direct/direct_peer.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/device_identity.hpp"
#include "core/calendar_date.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavri {

// The host's side of enrollment for one loopback session: at most one request is taken up; a
// removed device, or any failure of the randomness, the exchange or the store, is refused with
// a bare code. Owned by its pipeline and used on the session queue only.
class DirectEnrollmentHost {
public:
    using Removed = std::function<bool(const Uuid& device)>;
    using Randomness = std::function<DirectEnrollment::Randomness()>;
    using Clock = std::function<CalendarDate()>;

    static constexpr std::uint16_t requestCode = 0;
    static constexpr std::uint16_t replyCode = 1;
    static constexpr std::uint16_t refusalCode = 2;

    struct Answer {
        Control reply;
        // The record saved for the device; only with a reply (code 1).
        std::optional<DirectPeer> peer;
    };

    DirectEnrollmentHost(std::shared_ptr<DirectPeerStoring> store, const Uuid& hostID, std::string name,
                         Removed removed, Randomness randomness = freshEnrollmentRandomness,
                         Clock now = CalendarDate::now);

    // None when the message is to be ignored: not on the loopback route, enrollment not offered
    // to this device, a second request, not a request, no device identity, an unreadable
    // request or one whose kind is not the device's. Never throws.
    std::optional<Answer> receive(const Control& control, bool legacy, bool advertised,
                                  const std::optional<DeviceIdentity>& device);

    bool attempted() const { return attempted_; }

private:
    std::optional<DirectPeer> enrol(const DirectEnrollment::Request& request, const DeviceIdentity& device,
                                    std::string& replyText);

    std::shared_ptr<DirectPeerStoring> store_;
    Uuid hostID_;
    std::string name_;
    Removed removed_;
    Randomness randomness_;
    Clock now_;
    bool attempted_ = false;
};

}  // namespace kavri
