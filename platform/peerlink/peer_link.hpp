#pragma once

#include "core/queue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kavri {

// A peer on the local peer-to-peer network; ids are unique within one network.
using PeerLinkID = std::uint64_t;

enum class PeerLinkMode { reliable, unreliable };

enum class PeerLinkSessionState { connecting, connected, notConnected };

// One device on the local peer-to-peer network under one service type: it can be found
// (advertising), find others (browsing), invite a found peer into a session, answer an
// invitation, and exchange messages of at most `maximumBytes` with the peers it is connected
// to. Reliable messages arrive once and in order; unreliable ones may be lost or overtaken.
//
// Every call is made on the owner's queue, and every handler runs there. Handlers are set before
// the link is used. Dropping the last reference leaves the network: connected peers see
// notConnected.
class PeerLink {
public:
    static constexpr std::size_t maximumBytes = 8192;

    // `respond(true)` accepts, `respond(false)` refuses; only the first answer counts, and an
    // invitation never answered keeps the inviter connecting until it leaves.
    using Respond = std::function<void(bool accept)>;

    struct Handlers {
        std::function<void(PeerLinkID peer, const std::string& name)> peerFound;
        std::function<void(PeerLinkID peer)> peerLost;
        std::function<void()> browseFailed;
        std::function<void(PeerLinkID peer, const std::string& name, Respond respond)> invitation;
        std::function<void(PeerLinkID peer, PeerLinkSessionState state)> sessionState;
        std::function<void(PeerLinkID peer, std::vector<std::uint8_t> data)> received;
    };

    virtual ~PeerLink() = default;

    virtual PeerLinkID id() const = 0;
    virtual const std::string& displayName() const = 0;

    virtual void setHandlers(Handlers handlers) = 0;
    virtual void startAdvertising() = 0;
    virtual void stopAdvertising() = 0;
    // Reports every peer that advertises the same service type, now and as they come and go.
    virtual void startBrowsing() = 0;
    virtual void stopBrowsing() = 0;
    // Asks a found peer into a session: connecting, then connected or notConnected.
    virtual void invite(PeerLinkID peer) = 0;
    // Throws KavriError for more than `maximumBytes` or a peer that is not connected.
    virtual void send(PeerLinkID peer, std::vector<std::uint8_t> data, PeerLinkMode mode) = 0;
    // Ends the session with that peer; both sides see notConnected.
    virtual void disconnect(PeerLinkID peer) = 0;
};

// The local network on which peers meet.
class PeerLinkNetwork {
public:
    virtual ~PeerLinkNetwork() = default;

    // `queue` must outlive the link; the link holds it weakly for its handlers.
    virtual std::shared_ptr<PeerLink> join(std::string displayName, std::string serviceType,
                                           std::shared_ptr<Queue> queue) = 0;

    // The local network; here each call makes a new in-process simulation.
    static std::shared_ptr<PeerLinkNetwork> make();
};

}  // namespace kavri
