/*
 * Decides from the values passed in, the clock included, whether an invitation is put to the user,
 * replaces the waiting one or is refused, and whether a receiving device serves, holds or stops.
 */
#include "KavriMac/device/remote/phone_remote_policies.hpp"

namespace kavri {

PhoneRemoteAdmission decidePhoneRemoteAdmission(const std::string& name,
                                                const std::optional<PhoneRemotePendingInvitation>& pending,
                                                const std::optional<std::string>& connected, double now) {
    // Checked before the pending invitation, so another connected controller refuses the newcomer
    // even when the pending one has expired.
    if (connected && *connected != name) return PhoneRemoteAdmission::refuse;
    if (!pending) return PhoneRemoteAdmission::ask;
    if (pending->name == name || pending->expired(now)) return PhoneRemoteAdmission::replacePending;
    return PhoneRemoteAdmission::refuse;
}

PhoneRemoteMacHold::Plan PhoneRemoteMacHold::plan(bool active, bool macConnected, bool macReconnecting, double now) {
    if (!active || (!macConnected && !macReconnecting)) {
        heldSince_.reset();
        return Plan::stop();
    }
    if (macConnected) {
        heldSince_.reset();
        return Plan::serve();
    }
    // The first reconnecting call sets the start: with limit 20, a start at 100 holds until 120,
    // and a call at 120 stops.
    if (!heldSince_) heldSince_ = now;
    // Once the limit has passed the start stays, so later calls keep stopping.
    if (now - *heldSince_ < limit) return Plan::hold(*heldSince_ + limit);
    return Plan::stop();
}

}  // namespace kavri
