/*
 * Decides whether a connection may proceed and remembers who is at the other end. The hello must
 * come first: it stores the verified peer and the device, which enrollment, the ready tokens, the
 * restart check and close then read. Until it has run, enrollment is not wanted and a direct
 * connection counts as unfinished.
 */
#include "KavriMac/host/host_direct_route.hpp"

#include "KavriMac/direct/direct_enrollment_host.hpp"
#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/wire/capability.hpp"

namespace kavri {

HostDirectRoute::HostDirectRoute(std::shared_ptr<Queue> queue, Settings settings)
    : queue_(std::move(queue)),
      hostID_(settings.hostID),
      isDirect_(settings.isDirect),
      verifyDirect_(std::move(settings.verifyDirect)),
      onUnfinishedDirect_(std::move(settings.onUnfinishedDirect)),
      isRemovedLegacyDevice_(std::move(settings.isRemovedLegacyDevice)),
      enrollment_(std::move(settings.enrollment)),
      onEnrolled_(std::move(settings.onEnrolled)) {}

HostDirectRoute::~HostDirectRoute() = default;

HostDirectRoute::Admission HostDirectRoute::hello(const std::string& features,
                                                  const std::optional<DeviceIdentity>& device,
                                                  bool offersEnrollment) {
    assertOnQueue(*queue_);
    // Removal is tested before the proof, so a removed device is refused without running the
    // verifier and nothing is stored for it.
    if (device && isRemovedLegacyDevice_ && isRemovedLegacyDevice_(device->id)) return Admission::removed;
    if (verifyDirect_) {
        auto verified = verifyDirect_(features, device);
        // Returns before the peer is set, so close still reports a direct connection that failed
        // its proof.
        if (!verified) return Admission::unverified;
        directPeerID_ = verified;
    }
    enrollmentDevice_ = device;
    wantsEnrollment_ = !isDirect_ && enrollment_ && device && offersEnrollment;
    return Admission::admitted;
}

std::optional<Control> HostDirectRoute::enroll(const Control& message) {
    assertOnQueue(*queue_);
    if (!enrollment_) return std::nullopt;
    auto answer = enrollment_->receive(message, !isDirect_, wantsEnrollment_, enrollmentDevice_);
    if (!answer) return std::nullopt;
    if (answer->peer && onEnrolled_) {
        // Called through a local copy, and the reply is read from a local too, so nothing after
        // the call touches this object.
        auto enrolled = onEnrolled_;
        enrolled(*answer->peer);
    }
    return answer->reply;
}

void HostDirectRoute::close() {
    assertOnQueue(*queue_);
    if (!isDirect_ || directPeerID_) return;
    // The exchange empties the callback before it runs, so a second close, even one made from
    // inside it, finds nothing to call.
    if (auto unfinished = std::exchange(onUnfinishedDirect_, nullptr)) unfinished();
}

std::vector<std::string> HostDirectRoute::readyFeatures() const {
    assertOnQueue(*queue_);
    std::vector<std::string> tokens;
    if (hostID_) tokens.push_back(DirectProof::hostIDFeature(*hostID_));
    if (wantsEnrollment_) tokens.emplace_back(Capability::directEnroll);
    return tokens;
}

bool HostDirectRoute::endsWithRestart(const std::set<Uuid>& changedPeers, const std::set<Uuid>& removedPeers) const {
    assertOnQueue(*queue_);
    // With peer A verified, changedPeers of {A} ends the connection and {B} does not; removedPeers
    // plays no part on this route.
    if (isDirect_) return !directPeerID_ || changedPeers.contains(*directPeerID_);
    return enrollmentDevice_ && removedPeers.contains(enrollmentDevice_->id);
}

bool HostDirectRoute::isDirect() const {
    assertOnQueue(*queue_);
    return isDirect_;
}

}  // namespace kavri
