#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/device_identity.hpp"
#include "core/queue.hpp"
#include "core/uuid_text.hpp"

namespace kavri {

class DirectEnrollmentHost;
struct DirectPeer;

// The route one pipeline's connection came by: on the direct route the proof that names the
// enrolled peer, on the loopback route the removed list and enrollment. Lives on the session
// queue; sends nothing itself, its pipeline sends what it answers.
class HostDirectRoute {
public:
    using VerifyDirect =
        std::function<std::optional<Uuid>(const std::string& features, const std::optional<DeviceIdentity>& device)>;

    // What the session hands over for one connection; every part may be missing.
    struct Settings {
        // The host's identity published in "ready".
        std::optional<Uuid> hostID;
        bool isDirect = false;
        VerifyDirect verifyDirect;
        // Told once when a direct connection ends without an identified peer.
        std::function<void()> onUnfinishedDirect;
        std::function<bool(const Uuid& device)> isRemovedLegacyDevice;
        std::shared_ptr<DirectEnrollmentHost> enrollment;
        std::function<void(const DirectPeer& peer)> onEnrolled;
    };

    // What the hello's device identity allows.
    enum class Admission { admitted, removed, unverified };

    // `queue` is the session queue every call runs on.
    HostDirectRoute(std::shared_ptr<Queue> queue, Settings settings);
    ~HostDirectRoute();
    HostDirectRoute(const HostDirectRoute&) = delete;
    HostDirectRoute& operator=(const HostDirectRoute&) = delete;

    // Checks the hello's device: a device removed from the host's list, or a direct proof that
    // names no enrolled peer, goes; an admitted one may enrol when it offered to.
    Admission hello(const std::string& features, const std::optional<DeviceIdentity>& device, bool offersEnrollment);
    // An "enroll" message after "ready": the reply to send, if any; a saved peer is told to the
    // session first, so its listener restart is queued before the device hears the reply.
    std::optional<Control> enroll(const Control& message);
    // The pipeline closed: an unfinished direct connection is reported, once.
    void close();
    // The tokens "ready" carries for the route.
    std::vector<std::string> readyFeatures() const;
    // Whether a restart of the direct listener ends this connection: a direct one whose peer
    // is unknown or has a new key, a loopback one whose device was removed.
    bool endsWithRestart(const std::set<Uuid>& changedPeers, const std::set<Uuid>& removedPeers) const;

    bool isDirect() const;

private:
    const std::shared_ptr<Queue> queue_;
    const std::optional<Uuid> hostID_;
    const bool isDirect_;
    std::optional<Uuid> directPeerID_;
    const VerifyDirect verifyDirect_;
    std::function<void()> onUnfinishedDirect_;
    const std::function<bool(const Uuid& device)> isRemovedLegacyDevice_;
    const std::shared_ptr<DirectEnrollmentHost> enrollment_;
    const std::function<void(const DirectPeer& peer)> onEnrolled_;
    std::optional<DeviceIdentity> enrollmentDevice_;
    bool wantsEnrollment_ = false;
};

}  // namespace kavri
