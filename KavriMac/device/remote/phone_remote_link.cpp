/*
 * Computes the controller link's next state from the current state and an event. The transition
 * returns a new value and leaves the object unchanged, so the caller must store the result. Free
 * functions below pick the phone's controls and convert them to and from text.
 */
#include "KavriMac/device/remote/phone_remote_link.hpp"

namespace kavri {

PhoneRemoteLink PhoneRemoteLink::after(const Event& event) const {
    using E = Event::Kind;
    switch (event.kind) {
    case E::invited:
        // The name comes from the event, so an invitation from a different controller after a drop
        // also counts as reconnecting.
        if (kind_ == Kind::dropped || kind_ == Kind::reconnecting) return reconnecting(event.name);
        return connecting(event.name);
    case E::sessionConnected:
        return connected(event.name);
    case E::started:
        // Only an idle link begins searching; a repeated start leaves a live or failed link alone.
        return kind_ == Kind::idle ? searching() : *this;
    case E::stopped:
        return idle();
    case E::browseFailed:
        return failed(Failure::cannotSearch());
    case E::disconnected:
        return searching();
    case E::sessionLost:
        // Losing the session before it was connected means the invitation was not accepted. The
        // name moves into the failure, since a failed link's own name is empty. A lost
        // reconnection returns to dropped instead, which keeps its retry target.
        if (kind_ == Kind::connecting) return failed(Failure::notAccepted(name_));
        if (kind_ == Kind::connected || kind_ == Kind::reconnecting) return dropped(name_);
        return *this;
    }
    return *this;
}

std::optional<std::string> PhoneRemoteLink::controllerName() const {
    if (kind_ == Kind::connected || kind_ == Kind::dropped || kind_ == Kind::reconnecting) return name_;
    return std::nullopt;
}

std::optional<std::string> PhoneRemoteLink::retryTarget() const {
    if (kind_ == Kind::dropped) return name_;
    if (kind_ == Kind::failed && failure_ && failure_->kind == Failure::Kind::notAccepted) return failure_->name;
    return std::nullopt;
}

std::string_view toString(PhoneRemoteChrome chrome) {
    switch (chrome) {
    case PhoneRemoteChrome::off: return "off";
    case PhoneRemoteChrome::pairing: return "pairing";
    case PhoneRemoteChrome::keyboardAndTrackpad: return "keyboardAndTrackpad";
    case PhoneRemoteChrome::trackpadOnly: return "trackpadOnly";
    }
    return "off";
}

std::optional<PhoneRemoteChrome> phoneRemoteChromeFromString(std::string_view text) {
    // Comparing against toString keeps both directions in agreement, but a new enumerator must be
    // added to this list to be recognised.
    for (auto chrome : {PhoneRemoteChrome::off, PhoneRemoteChrome::pairing, PhoneRemoteChrome::keyboardAndTrackpad,
                        PhoneRemoteChrome::trackpadOnly}) {
        if (toString(chrome) == text) return chrome;
    }
    return std::nullopt;
}

PhoneRemoteChrome phoneRemoteChrome(bool paired, bool hardwareKeyboard) {
    if (!paired) return PhoneRemoteChrome::pairing;
    return hardwareKeyboard ? PhoneRemoteChrome::trackpadOnly : PhoneRemoteChrome::keyboardAndTrackpad;
}

}  // namespace kavri
