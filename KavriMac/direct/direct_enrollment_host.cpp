/*
 * Takes a device's enrollment request, lets the exchange derive the shared key, stores the device
 * as a peer and produces the message to send back. receive decides whether a message counts and
 * maps the outcome to an answer, while enrol does the fallible work and turns its exceptions into
 * an empty result. The attempt flag is never reset, so an object takes up one request in its
 * lifetime.
 */
#include "KavriMac/direct/direct_enrollment_host.hpp"

#include <exception>

namespace kavri {

DirectEnrollmentHost::DirectEnrollmentHost(std::shared_ptr<DirectPeerStoring> store, const Uuid& hostID,
                                           std::string name, Removed removed, Randomness randomness, Clock now)
    : store_(std::move(store)),
      hostID_(hostID),
      name_(std::move(name)),
      removed_(std::move(removed)),
      randomness_(std::move(randomness)),
      now_(std::move(now)) {}

std::optional<DirectEnrollmentHost::Answer> DirectEnrollmentHost::receive(const Control& control, bool legacy,
                                                                          bool advertised,
                                                                          const std::optional<DeviceIdentity>& device) {
    if (!legacy || !advertised || attempted_ || control.kind != Control::Kind::enroll || control.code != requestCode ||
        !device)
        return std::nullopt;
    // Set before parsing, so an unreadable request or one with the wrong kind also uses up the
    // single attempt.
    attempted_ = true;
    std::optional<DirectEnrollment::Request> request;
    try {
        request = DirectEnrollment::parseRequest(control.text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (request->kind != toString(device->kind)) return std::nullopt;

    std::string replyText;
    std::optional<DirectPeer> saved;
    // Without a callback no device counts as removed. A removed device skips enrol and gets the
    // same refusal as a failed exchange.
    if (!removed_ || !removed_(device->id)) saved = enrol(*request, *device, replyText);
    if (!saved) return Answer{Control::enroll(refusalCode), std::nullopt};
    return Answer{Control::enroll(replyCode, std::move(replyText)), std::move(saved)};
}

// Every failure on the way is a refusal; its reason is not told to the device.
std::optional<DirectPeer> DirectEnrollmentHost::enrol(const DirectEnrollment::Request& request,
                                                      const DeviceIdentity& device, std::string& replyText) {
    try {
        if (!store_ || !randomness_) return std::nullopt;
        auto material = randomness_();
        DirectEnrollment enrollment(DirectEnrollment::Role::host, device.id, hostID_, material.privateKey,
                                    material.nonce);
        auto [text, key] = enrollment.reply(request, name_, "mac");
        // The trailing empty braces leave the endpoints empty, as DirectPeer::validate demands of
        // a host-role record.
        DirectPeer peer{device.id, request.name, request.kind, std::move(key), now_ ? now_() : CalendarDate::now(), {}};
        // Saving comes before the reply text is handed over, so if the store throws, the device
        // gets a refusal and not a reply for a key the host failed to keep.
        store_->save(peer);
        replyText = std::move(text);
        return peer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kavri
