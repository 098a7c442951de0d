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
#include <string_view>

namespace kavri {

// The device's side of enrollment on one link that runs on the pairing key: one request when
// the host's "ready" offers it, and the host stored as a peer when its reply checks out. Every
// failure gives none and keeps nothing. A value owned by the device session, used on its queue.
class DirectEnrollmentClient {
public:
    using Randomness = std::function<DirectEnrollment::Randomness()>;
    using Clock = std::function<CalendarDate()>;

    DirectEnrollmentClient(std::shared_ptr<DirectPeerStoring> store, const DeviceIdentity& device, std::string name,
                           Randomness randomness = freshEnrollmentRandomness, Clock now = CalendarDate::now);

    // The request to send for the host's capability list, or none.
    std::optional<Control> begin(bool legacy, std::string_view features);
    // The stored host when this message completes the enrollment, else none.
    std::optional<DirectPeer> receive(const Control& control);

    bool attempted() const { return attempted_; }
    bool isPending() const { return pending_.has_value(); }

private:
    struct Pending {
        Uuid host;
        DirectEnrollment enrollment;
    };

    std::shared_ptr<DirectPeerStoring> store_;
    DeviceIdentity device_;
    std::string name_;
    Randomness randomness_;
    Clock now_;
    bool attempted_ = false;
    std::optional<Pending> pending_;
};

}  // namespace kavri
