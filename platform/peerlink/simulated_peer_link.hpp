#pragma once

#include "platform/peerlink/peer_link.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

namespace kavri {

// An in-process peer-to-peer network. Links of one network reach each other through it; every
// delivery is posted to the receiving link's queue. Safe to use from the queues of several links.
class SimulatedPeerNetwork final : public PeerLinkNetwork, public std::enable_shared_from_this<SimulatedPeerNetwork> {
public:
    // How unreliable messages fare. Reliable ones always arrive, in order.
    struct Unreliable {
        double dropRate = 0;   // chance that one is lost, 0...1
        bool reorder = false;  // held back and released out of order
        std::uint32_t seed = 1;
    };

    static std::shared_ptr<SimulatedPeerNetwork> make();

    std::shared_ptr<PeerLink> join(std::string displayName, std::string serviceType,
                                   std::shared_ptr<Queue> queue) override;

    void setUnreliable(Unreliable unreliable);
    // Delivers, in shuffled order, the unreliable messages still held back.
    void releaseHeld();
    // Makes every browse that starts from now on fail.
    void setBrowsingFails(bool fails);

    // Counts of unreliable messages since the start.
    std::size_t dropped() const;
    std::size_t sent() const;

private:
    class Link;
    class Outbox;
    friend class Link;

    struct Member {
        std::weak_ptr<Link> link;
        std::string name;
        std::string serviceType;
        bool advertising = false;
        bool browsing = false;
        std::set<PeerLinkID> connected;
        std::set<PeerLinkID> inviting;  // invitations this member sent, not answered yet
    };
    struct Held {
        PeerLinkID from;
        PeerLinkID to;
        std::vector<std::uint8_t> data;
    };

    SimulatedPeerNetwork() = default;

    // All below run with mutex_ held; they gather work for an Outbox, never call handlers.
    bool visible(const Member& browser, const Member& advertiser) const;
    void deliver(Outbox& out, PeerLinkID from, PeerLinkID to, std::vector<std::uint8_t> data);
    void releaseOne(Outbox& out);
    void endSession(Outbox& out, PeerLinkID a, PeerLinkID b);

    void leave(PeerLinkID id);
    void setAdvertising(PeerLinkID id, bool on);
    void setBrowsing(PeerLinkID id, bool on);
    void invite(PeerLinkID from, PeerLinkID to);
    void answer(PeerLinkID inviter, PeerLinkID invited, bool accept);
    void send(PeerLinkID from, PeerLinkID to, std::vector<std::uint8_t> data, PeerLinkMode mode);
    void disconnect(PeerLinkID from, PeerLinkID to);

    mutable std::mutex mutex_;
    PeerLinkID nextID_ = 1;
    std::map<PeerLinkID, Member> members_;
    Unreliable unreliable_;
    std::mt19937 random_{1};
    std::vector<Held> held_;
    bool browsingFails_ = false;
    std::size_t dropped_ = 0;
    std::size_t sent_ = 0;
};

}  // namespace kavri
