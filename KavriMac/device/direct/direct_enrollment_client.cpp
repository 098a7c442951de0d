/*
 * Runs a single exchange that gives the device its own key for a host. begin() checks the offer,
 * builds the request and keeps the enrollment in pending_; receive() combines that with the host's
 * reply to derive the key and save the peer. Nothing comes of receive() unless begin() has
 * produced a request first.
 */
#include "KavriMac/device/direct/direct_enrollment_client.hpp"

#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/capability_list.hpp"

#include <algorithm>
#include <exception>

namespace kavri {

DirectEnrollmentClient::DirectEnrollmentClient(std::shared_ptr<DirectPeerStoring> store, const DeviceIdentity& device,
                                               std::string name, Randomness randomness, Clock now)
    : store_(std::move(store)),
      device_(device),
      name_(std::move(name)),
      randomness_(std::move(randomness)),
      now_(std::move(now)) {}

std::optional<Control> DirectEnrollmentClient::begin(bool legacy, std::string_view features) {
    if (!legacy || attempted_ || !CapabilityList::contains(features, Capability::directEnroll)) return std::nullopt;
    auto host = DirectProof::hostID(features);
    if (!host) return std::nullopt;
    // Set before the steps that can fail, so an error or an already stored host uses up the one
    // attempt. A call without a usable offer leaves it free.
    attempted_ = true;
    try {
        if (!store_ || !randomness_) return std::nullopt;
        auto stored = store_->all();
        if (std::any_of(stored.begin(), stored.end(), [&](const DirectPeer& peer) { return peer.id == *host; }))
            return std::nullopt;  // already enrolled with this host
        auto material = randomness_();
        DirectEnrollment enrollment(DirectEnrollment::Role::client, device_.id, *host, material.privateKey,
                                    material.nonce);
        auto text = enrollment.request(name_, toString(device_.kind));
        // Stored only after request() has succeeded, so a throw leaves nothing pending.
        pending_.emplace(Pending{*host, std::move(enrollment)});
        return Control::enroll(0, std::move(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<DirectPeer> DirectEnrollmentClient::receive(const Control& control) {
    if (control.kind != Control::Kind::enroll || !pending_) return std::nullopt;
    // Taken out before the code is checked, so the first enroll message ends the exchange whatever
    // it says, and a second is ignored.
    auto pending = std::move(*pending_);
    pending_.reset();
    if (control.code != 1) return std::nullopt;  // a refusal, or nothing this side asked for
    try {
        auto reply = DirectEnrollment::parseReply(control.text);
        auto key = pending.enrollment.key(reply);
        DirectPeer peer{pending.host, reply.name, reply.os, std::move(key), now_ ? now_() : CalendarDate::now(), {}};
        // If saving throws, the caller gets none rather than a peer that was not stored.
        store_->save(peer);
        return peer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kavri
