#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "KavriMac/device/session/client_link_event.hpp"
#include "core/uuid_text.hpp"

namespace kavri {

// What a ClientSession tells its owner about the connection: the text to show, each step of the
// link, what the host offers, the round trip, and why the session ended for good. Called on the
// session queue. The owner may drop the session during a call. Every method does nothing unless
// the owner overrides it.
class ClientConnectionObserver {
public:
    virtual ~ClientConnectionObserver() = default;

    virtual void status(const std::string& status);
    // A connection attempt, its ready (the session is connected), its loss, or a pairing whose
    // host no route reaches.
    virtual void linkEvent(const ClientLinkEvent& event);
    // The capability tokens of the host's ready.
    virtual void capabilities(const std::set<std::string>& capabilities);
    // Another device took the host; the session does not reconnect.
    virtual void replaced(const std::string& text);
    // The host removed this device's pairing; the session does not reconnect.
    virtual void removed();
    // An enrollment finished and the host, with this identity, was saved.
    virtual void directEnrolled(const Uuid& host);
    virtual void stats(double roundTrip, std::int64_t videoBits);
};

} // namespace kavri
