/*
 * Runs the direct listener for a list of known peers. Public calls post to the session queue;
 * there restartDirect compares the new list with the old one, ends the pipelines that no longer
 * fit and installs a listener keyed with the peers' keys, which is advertised once it reports
 * ready. A connection keeps the context of the listener that accepted it, and routeSettings turns
 * that context into the identity check. Without a context the same method sets up enrollment,
 * whose result returns through enrolled and restarts the listener with the new peer.
 */
#include "KavriMac/direct/direct_enrollment_host.hpp"
#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/direct/direct_removed_peer_store.hpp"
#include "KavriMac/direct/direct_tls.hpp"
#include "KavriMac/direct/direct_txt.hpp"
#include "KavriMac/direct/handshake_throttle.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/kavri_error.hpp"
#include "platform/network/service_registry.hpp"

#include <algorithm>
#include <set>

namespace kavri {

// What a connection accepted on the direct listener is checked against: the peers and identity
// that listener was made with, even while a restart is queued.
struct HostSession::DirectContext {
    std::vector<DirectPeer> peers;
    Uuid hostID;
};

namespace {

// The simulated registry serves the processes of this machine, which reach the listener here.
constexpr const char* advertisedHost = "127.0.0.1";

void checkPeerList(const std::vector<DirectPeer>& peers) {
    std::set<Uuid> ids;
    // The set drops repeated ids, so a smaller set reveals a duplicate: three peers sharing two
    // ids give 2 against 3, and the list is refused.
    for (const auto& peer : peers) ids.insert(peer.id);
    if (peers.size() > SecureTransport::maximumKeys || ids.size() != peers.size())
        throw KavriError::invalid("Invalid direct peer list");
    for (const auto& peer : peers) peer.validate(DirectPeerRole::host);
}

}  // namespace

CalendarDate HostSession::calendarNow() const {
    return environment_->calendar ? environment_->calendar() : CalendarDate::now();
}

void HostSession::startDirect(std::vector<DirectPeer> peers, const Uuid& hostID, std::string name, std::uint16_t port) {
    // The task owns the session and its own copies of the arguments, so the caller may let go of
    // both before the restart runs.
    queue()->post([self = shared_from_this(), peers = std::move(peers), hostID, name = std::move(name), port]() mutable {
        self->restartDirect(std::move(peers), hostID, std::move(name), port);
    });
}

void HostSession::stopDirect() {
    queue()->post([self = shared_from_this()] {
        if (!self->directEnabled_) return;
        // The listener goes first, so no new direct connection is accepted while the existing
        // pipelines close. Clearing the list then leaves a later restart nothing to compare with.
        self->stopDirectListener();
        self->directPeers_.reset();
        // Gathered before the first close, since closing a pipeline may change pipelines_ during
        // the walk.
        std::vector<std::shared_ptr<HostPipeline>> direct;
        std::copy_if(self->pipelines_.begin(), self->pipelines_.end(), std::back_inserter(direct),
                     [](const auto& pipeline) { return pipeline->route().isDirect(); });
        for (const auto& pipeline : direct) pipeline->close();
    });
}

void HostSession::setDirectPairingPort(std::optional<std::uint16_t> port) {
    queue()->post([self = shared_from_this(), port] {
        // An empty optional passes this test and takes the pairing port out of the record; a port
        // of 0 is ignored.
        if (!self->directEnabled_ || port == std::uint16_t{0}) return;
        // Kept even when no listener runs, because installDirectListener reads it for the next
        // record.
        self->directPairingPort_ = port;
        if (self->directLoopbackOnly_ || !self->directListener_ || !self->hostID_ || !self->directName_) return;
        try {
            self->directRecord_ = DirectTXT::record(*self->hostID_, *self->directName_, "mac", false, port);
        } catch (const KavriError&) {
            return;  // the old advertisement stays
        }
        // Before the listener is ready there is no advertisement to update. The new record then
        // waits in directRecord_, which directListenerState reads when it advertises.
        if (auto* advertisement = static_cast<ServiceRegistry::Advertisement*>(self->directAdvertisement_.get()))
            advertisement->update(*self->directRecord_);
    });
}

void HostSession::configureDirectEnrollment(std::shared_ptr<DirectPeerStoring> store,
                                            std::shared_ptr<DirectRemovedPeerStore> removed,
                                            std::optional<Uuid> hostID, std::optional<std::string> name) {
    queue()->post([self = shared_from_this(), store = std::move(store), removed = std::move(removed), hostID,
                   name = std::move(name)]() mutable {
        self->enrollmentStore_ = std::move(store);
        self->enrollmentRemoved_ = std::move(removed);
        self->enrollmentHostID_ = hostID;
        self->enrollmentName_ = std::move(name);
    });
}

void HostSession::setOnDirectListening(std::function<void(std::uint16_t)> handler) {
    queue()->post([self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->onDirectListening_ = std::move(handler);
    });
}

// The failures behind a block are those reported by the onUnfinishedDirect handler that
// routeSettings installs, counted with the same calendar.
bool HostSession::admitsDirect(const std::string& source) { return !directThrottle_->isBlocked(source, calendarNow()); }

HostDirectRoute::Settings HostSession::routeSettings(const std::shared_ptr<const DirectContext>& direct,
                                                     const std::string& source) {
    std::weak_ptr<HostSession> weak = weak_from_this();
    HostDirectRoute::Settings route;
    // A context marks a connection from the direct listener. Its settings return early, so a
    // direct connection is never given enrollment or the removed-device check.
    if (direct) {
        route.hostID = direct->hostID;
        route.isDirect = true;
        // The shared context keeps the accepting listener's peer list alive, so a restart in the
        // middle of a handshake does not change what this device is checked against. The device
        // must be on that list and its proof must verify with the key stored there, over the
        // features and both ids.
        route.verifyDirect = [direct](const std::string& features,
                                          const std::optional<DeviceIdentity>& device) -> std::optional<Uuid> {
            if (!device) return std::nullopt;
            auto found = std::find_if(direct->peers.begin(), direct->peers.end(),
                                      [&](const DirectPeer& peer) { return peer.id == device->id; });
            if (found == direct->peers.end()) return std::nullopt;
            if (!DirectProof::verify(features, device->id, direct->hostID, found->key)) return std::nullopt;
            return found->id;
        };
        route.onUnfinishedDirect = [weak, source] {
            if (auto self = weak.lock()) self->directThrottle_->recordFailure(source, self->calendarNow());
        };
        return route;
    }
    route.hostID = enrollmentHostID_;
    // The settings grow with what is configured: without a removed list only the host id is set,
    // with it removed devices are recognised, and enrollment also needs the store, host id and
    // name.
    if (!enrollmentRemoved_) return route;
    auto removed = [list = enrollmentRemoved_](const Uuid& device) { return list->contains(device); };
    route.isRemovedLegacyDevice = removed;
    if (!enrollmentStore_ || !enrollmentHostID_ || !enrollmentName_) return route;
    route.enrollment =
        std::make_shared<DirectEnrollmentHost>(enrollmentStore_, *enrollmentHostID_, *enrollmentName_, removed);
    // The id and name are copied, so a later configureDirectEnrollment does not change what this
    // enrollment restarts the listener with.
    route.onEnrolled = [weak, hostID = *enrollmentHostID_, name = *enrollmentName_](const DirectPeer& peer) {
        if (auto self = weak.lock()) self->enrolled(peer, hostID, name);
    };
    return route;
}

void HostSession::enrolled(const DirectPeer& peer, const Uuid& hostID, const std::string& name) {
    if (!directEnabled_) return;
    std::vector<DirectPeer> peers;
    try {
        peers = enrollmentStore_->all();
    } catch (const std::exception&) {
        // The store cannot be read: the listener's own list, with the new peer in place.
        if (directPeers_)
            std::copy_if(directPeers_->begin(), directPeers_->end(), std::back_inserter(peers),
                         [&](const DirectPeer& known) { return known.id != peer.id; });
        peers.push_back(peer);
    }
    // Going through startDirect posts the restart, so the pipeline reporting the enrollment
    // finishes its call before any pipeline is closed.
    startDirect(std::move(peers), hostID, name, defaultDirectPort);
}

void HostSession::restartDirect(std::vector<DirectPeer> peers, const Uuid& hostID, std::string name,
                                std::uint16_t port) {
    if (!directEnabled_) return;
    try {
        checkPeerList(peers);
    } catch (const KavriError&) {
        // A refused list ends listening but leaves directPeers_ and the running pipelines alone,
        // so the next valid list is compared with the last accepted one.
        stopDirectListener();
        return;
    }
    // Changed ids include the removed ones. From A, B, C to A, B with a new key for B, removed is
    // {C} and changed is {B, C}; a peer that is merely added is in neither.
    std::set<Uuid> removedIDs;
    std::set<Uuid> changedIDs;
    if (directPeers_) {
        for (const auto& old : *directPeers_) {
            auto found = std::find_if(peers.begin(), peers.end(), [&](const DirectPeer& peer) { return peer.id == old.id; });
            if (found == peers.end()) removedIDs.insert(old.id);
            if (found == peers.end() || found->key != old.key) changedIDs.insert(old.id);
        }
    }
    stopDirectListener();

    std::vector<std::shared_ptr<HostPipeline>> ending;
    for (const auto& pipeline : pipelines_) {
        if (pipeline->route().endsWithRestart(changedIDs, removedIDs)) ending.push_back(pipeline);
    }
    for (const auto& pipeline : ending) {
        // A device on the loopback route hears that it was removed; a direct one just ends.
        if (pipeline->route().isDirect())
            pipeline->close();
        else
            pipeline->closeRemoved();
    }

    // The context copies the peers before the next line moves them away.
    auto context = std::make_shared<const DirectContext>(DirectContext{peers, hostID});
    directPeers_ = std::make_shared<const std::vector<DirectPeer>>(std::move(peers));
    // The id and name are kept so that setDirectPairingPort can rebuild the record without a
    // restart.
    hostID_ = hostID;
    directName_ = name;
    try {
        // Falling back means retrying on port 0, where the system picks a free port, so a request
        // that already names 0 has no fallback.
        installDirectListener(context, name, port, port != 0);
    } catch (const std::exception&) {
        stopDirectListener();
    }
}

void HostSession::installDirectListener(std::shared_ptr<const DirectContext> context, const std::string& name,
                                        std::uint16_t port, bool mayFallback) {
    std::vector<std::vector<std::uint8_t>> keys;
    for (const auto& peer : context->peers) keys.push_back(peer.key);
    auto parameters = DirectTLS::parameters(keys);
    std::optional<DirectTXT::Record> record;
    if (directLoopbackOnly_)
        parameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", port};
    else
        record = DirectTXT::record(context->hostID, name, "mac", false, directPairingPort_);
    auto made = environment_->io ? NetworkListener::make(parameters, port, *environment_->io)
                                 : NetworkListener::make(parameters, port);
    // Stored before start, because directListenerState ignores a report from any listener other
    // than this one.
    directListener_ = made;
    directRecord_ = std::move(record);

    std::weak_ptr<HostSession> weak = weak_from_this();
    // The listener keeps its handler, so a strong reference to itself in there would keep it alive
    // for good.
    std::weak_ptr<NetworkListener> weakListener = made;
    made->setStateHandler([weak, weakListener, context, name, mayFallback](const ListenerState& state) {
        if (auto self = weak.lock()) self->directListenerState(weakListener.lock(), state, context, name, mayFallback);
    });
    made->setNewConnectionHandler([weak, context](std::shared_ptr<NetworkConnection> connection) {
        if (auto self = weak.lock())
            self->accept(std::move(connection), context);
        else
            connection->cancel();
    });
    made->start(queue());
}

void HostSession::directListenerState(const std::shared_ptr<NetworkListener>& from, const ListenerState& state,
                                      const std::shared_ptr<const DirectContext>& context, const std::string& name,
                                      bool mayFallback) {
    // Drops a late report from a listener that was stopped or replaced in the meantime.
    if (!from || from != directListener_) return;
    if (state.kind == ListenerState::Kind::ready) {
        // The port is read from the listener, since with port 0 the number is known only once it
        // is bound.
        auto port = from->port();
        if (!port) return;
        if (directRecord_) {
            auto registry = environment_->services ? environment_->services : ServiceRegistry::shared();
            try {
                directAdvertisement_ = std::shared_ptr<ServiceRegistry::Advertisement>(registry->advertise(
                    std::string(DirectTXT::service), "", NetworkEndpoint{advertisedHost, *port}, *directRecord_));
            } catch (const KavriError&) {
                // The listener still serves devices that know where it is.
            }
        }
        if (auto listening = onDirectListening_) listening(*port);
    } else if (state.kind == ListenerState::Kind::failed) {
        stopDirectListener();
        if (!mayFallback) return;
        // One retry at most: if port 7000 were taken, the second listener asks for port 0 with
        // mayFallback false, and its failure just ends listening.
        try {
            installDirectListener(context, name, 0, false);
        } catch (const std::exception&) {
            stopDirectListener();
        }
    }
}

void HostSession::stopDirectListener() {
    // The advertisement is withdrawn first, so devices are not pointed to a listener that is about
    // to close.
    directAdvertisement_.reset();
    // The member is emptied before cancel(), so a report caused by the cancel no longer matches
    // directListener_.
    if (auto stopping = std::exchange(directListener_, nullptr)) {
        stopping->setStateHandler(nullptr);
        stopping->setNewConnectionHandler(nullptr);
        stopping->cancel();
    }
    // Closing a candidate still listed here counts as a failed handshake of its source.
    for (const auto& id : std::set<Uuid>(directCandidateIDs_)) {
        auto found = candidates_.find(id);
        if (found == candidates_.end()) continue;
        auto peer = found->second;
        // Erased before close(), so whatever the close calls back finds the candidate already
        // gone. The loop runs over a copy of the ids for the same reason.
        candidates_.erase(found);
        peer->close();
    }
    directCandidateIDs_.clear();
}

}  // namespace kavri
