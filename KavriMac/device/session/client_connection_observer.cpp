/*
 * Empty defaults for the connection events: an owner that shows just the status text overrides one
 * method, and the session can still call the others.
 */
#include "KavriMac/device/session/client_connection_observer.hpp"

namespace kavri {

void ClientConnectionObserver::status(const std::string&) {}
void ClientConnectionObserver::linkEvent(const ClientLinkEvent&) {}
void ClientConnectionObserver::capabilities(const std::set<std::string>&) {}
void ClientConnectionObserver::replaced(const std::string&) {}
void ClientConnectionObserver::removed() {}
void ClientConnectionObserver::directEnrolled(const Uuid&) {}
void ClientConnectionObserver::stats(double, std::int64_t) {}

} // namespace kavri
