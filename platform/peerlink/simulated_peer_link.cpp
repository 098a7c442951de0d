/*
 * Simulates a peer-to-peer network inside one process. Each Link forwards its owner's calls, with
 * its own id, to the shared network, which keeps all members' state under one mutex. Network
 * methods collect the resulting events in an Outbox, declared before the lock so that it is
 * destroyed, and posts them, only after the mutex is released. Each event then runs on the
 * receiving link's queue. Links hold the network strongly while the network holds them weakly, so
 * dropping the last reference to a link makes it leave.
 */
#include "platform/peerlink/simulated_peer_link.hpp"

#include "core/kavri_error.hpp"

#include <algorithm>
#include <utility>

namespace kavri {

using Handlers = PeerLink::Handlers;
using Respond = PeerLink::Respond;

class SimulatedPeerNetwork::Link final : public PeerLink, public std::enable_shared_from_this<Link> {
public:
    Link(std::shared_ptr<SimulatedPeerNetwork> network, PeerLinkID id, std::string name, std::weak_ptr<Queue> queue)
        : network_(std::move(network)), id_(id), name_(std::move(name)), queue_(std::move(queue)) {}
    // Takes the network's mutex, so the last reference to a link must never be dropped while that
    // mutex is held.
    ~Link() override { network_->leave(id_); }

    PeerLinkID id() const override { return id_; }
    const std::string& displayName() const override { return name_; }

    void setHandlers(Handlers handlers) override { handlers_ = std::move(handlers); }
    void startAdvertising() override { network_->setAdvertising(id_, true); }
    void stopAdvertising() override { network_->setAdvertising(id_, false); }
    void startBrowsing() override { network_->setBrowsing(id_, true); }
    void stopBrowsing() override { network_->setBrowsing(id_, false); }
    void invite(PeerLinkID peer) override { network_->invite(id_, peer); }
    void send(PeerLinkID peer, std::vector<std::uint8_t> data, PeerLinkMode mode) override {
        // Checked before the network is touched: 8192 bytes pass, 8193 throw and change nothing.
        if (data.size() > maximumBytes) throw KavriError::invalid("Peer message too large");
        network_->send(id_, peer, std::move(data), mode);
    }
    void disconnect(PeerLinkID peer) override { network_->disconnect(id_, peer); }

    // Runs `event` with this link's handlers on its queue, unless the link is gone by then.
    void post(std::function<void(const Handlers&)> event) {
        auto queue = queue_.lock();
        if (!queue) return;
        // Captures the link weakly, so a waiting event does not delay its leaving. `handlers_` is
        // read when the event runs, so handlers set in between are the ones used.
        queue->post([weak = weak_from_this(), event = std::move(event)] {
            if (auto self = weak.lock()) event(self->handlers_);
        });
    }

private:
    std::shared_ptr<SimulatedPeerNetwork> network_;
    PeerLinkID id_;
    std::string name_;
    std::weak_ptr<Queue> queue_;
    Handlers handlers_;
};

// Work gathered under the network's lock and posted after it is released, together with the links
// it keeps alive: a link whose last reference went away under the lock would leave the network
// from inside it.
class SimulatedPeerNetwork::Outbox {
public:
    Outbox() = default;
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;
    // Posts in the order the events were added. References are released afterwards, and a link
    // that dies here can take the mutex for `leave`.
    ~Outbox() {
        for (auto& [link, event] : events_) link->post(std::move(event));
    }

    // Gives null for a link that is already being destroyed but whose `leave` has not yet removed
    // the member.
    std::shared_ptr<Link> alive(const Member& member) {
        auto link = member.link.lock();
        if (link) keep_.push_back(link);
        return link;
    }
    void add(const std::shared_ptr<Link>& link, std::function<void(const Handlers&)> event) {
        if (link) events_.emplace_back(link, std::move(event));
    }

private:
    std::vector<std::shared_ptr<Link>> keep_;
    std::vector<std::pair<std::shared_ptr<Link>, std::function<void(const Handlers&)>>> events_;
};

namespace {

// Skips handlers the owner left unset; calling an empty std::function would throw.
template <typename Handler, typename... Args>
void call(const Handler& handler, Args&&... args) {
    if (handler) handler(std::forward<Args>(args)...);
}

}  // namespace

std::shared_ptr<SimulatedPeerNetwork> SimulatedPeerNetwork::make() {
    return std::shared_ptr<SimulatedPeerNetwork>(new SimulatedPeerNetwork());
}

std::shared_ptr<PeerLinkNetwork> PeerLinkNetwork::make() { return SimulatedPeerNetwork::make(); }

std::shared_ptr<PeerLink> SimulatedPeerNetwork::join(std::string displayName, std::string serviceType,
                                                     std::shared_ptr<Queue> queue) {
    std::lock_guard lock(mutex_);
    // Ids only count up, so a late answer or message for a departed peer cannot reach a newer one.
    PeerLinkID id = nextID_++;
    // The name is copied here because the member entry takes the original by move below.
    auto link = std::make_shared<Link>(shared_from_this(), id, displayName, std::move(queue));
    Member member;
    member.link = link;
    member.name = std::move(displayName);
    member.serviceType = std::move(serviceType);
    members_[id] = std::move(member);
    return link;
}

void SimulatedPeerNetwork::setUnreliable(Unreliable unreliable) {
    std::lock_guard lock(mutex_);
    unreliable_ = unreliable;
    // Restarts the random sequence, so the same seed followed by the same sends repeats the same
    // losses and reordering.
    random_.seed(unreliable.seed);
}

// Affects later `startBrowsing` calls only; browsing already under way goes on.
void SimulatedPeerNetwork::setBrowsingFails(bool fails) {
    std::lock_guard lock(mutex_);
    browsingFails_ = fails;
}

// Counts messages lost to the drop rate, not those discarded because a session ended or a peer
// left.
std::size_t SimulatedPeerNetwork::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// Counts unreliable messages only, including the ones then dropped.
std::size_t SimulatedPeerNetwork::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// One-directional: the browser sees the advertiser, not the reverse. It does not exclude a peer
// seeing itself; callers take care of that.
bool SimulatedPeerNetwork::visible(const Member& browser, const Member& advertiser) const {
    return browser.browsing && advertiser.advertising && browser.serviceType == advertiser.serviceType;
}

void SimulatedPeerNetwork::setAdvertising(PeerLinkID id, bool on) {
    Outbox out;
    std::lock_guard lock(mutex_);
    auto& self = members_.at(id);
    // A repeated start or stop reports nothing, so browsers do not get the same peerFound twice.
    if (self.advertising == on) return;
    // Who sees this peer before and after the change.
    for (auto& [otherID, other] : members_) {
        if (otherID == id || !other.browsing || other.serviceType != self.serviceType) continue;
        auto link = out.alive(other);
        if (!link) continue;
        if (on) {
            out.add(link, [id, name = self.name](const Handlers& h) { call(h.peerFound, id, name); });
        } else {
            out.add(link, [id](const Handlers& h) { call(h.peerLost, id); });
        }
    }
    self.advertising = on;
}

void SimulatedPeerNetwork::setBrowsing(PeerLinkID id, bool on) {
    Outbox out;
    std::lock_guard lock(mutex_);
    auto& self = members_.at(id);
    auto link = out.alive(self);
    // Tested before the unchanged check, so every failing start is reported, even when browsing
    // was already on.
    if (on && browsingFails_) {
        self.browsing = false;
        if (link) out.add(link, [](const Handlers& h) { call(h.browseFailed); });
        return;
    }
    if (self.browsing == on) return;
    self.browsing = on;
    // Stopping is silent: no peerLost follows for peers found earlier.
    if (!on || !link) return;
    for (auto& [otherID, other] : members_) {
        if (otherID != id && visible(self, other)) {
            out.add(link, [otherID = otherID, name = other.name](const Handlers& h) { call(h.peerFound, otherID, name); });
        }
    }
}

void SimulatedPeerNetwork::invite(PeerLinkID from, PeerLinkID to) {
    Outbox out;
    std::lock_guard lock(mutex_);
    auto& self = members_.at(from);
    auto inviter = out.alive(self);
    if (!inviter) return;
    // Queued first so that the inviter sees connecting before any outcome below.
    out.add(inviter, [to](const Handlers& h) { call(h.sessionState, to, PeerLinkSessionState::connecting); });
    auto found = members_.find(to);
    auto invited = found == members_.end() ? nullptr : out.alive(found->second);
    // An existing session is confirmed again without asking the other peer.
    if (self.connected.contains(to)) {
        out.add(inviter, [to](const Handlers& h) { call(h.sessionState, to, PeerLinkSessionState::connected); });
        return;
    }
    if (to == from || !invited || !visible(self, found->second)) {
        out.add(inviter, [to](const Handlers& h) { call(h.sessionState, to, PeerLinkSessionState::notConnected); });
        return;
    }
    // Marks the invitation as open; `answer` acts only while this mark exists.
    self.inviting.insert(to);
    // Held weakly, so an invitation nobody answers does not keep the network alive.
    std::weak_ptr<SimulatedPeerNetwork> network = shared_from_this();
    Respond respond = [network, from, to](bool accept) {
        if (auto alive = network.lock()) alive->answer(from, to, accept);
    };
    out.add(invited, [from, name = self.name, respond](const Handlers& h) {
        if (h.invitation) {
            h.invitation(from, name, respond);
        } else {
            // Without an invitation handler nobody could ever answer, so the peer refuses. This
            // can lock the mutex again because the event runs from the queue, not under the lock.
            respond(false);
        }
    });
}

void SimulatedPeerNetwork::answer(PeerLinkID inviter, PeerLinkID invited, bool accept) {
    Outbox out;
    std::lock_guard lock(mutex_);
    auto a = members_.find(inviter);
    auto b = members_.find(invited);
    // Erasing the mark makes the first answer the only one. If 1 invites 2 and 2 accepts, a later
    // respond(false) finds no mark and changes nothing. Answers after either peer has left end
    // here as well.
    if (a == members_.end() || b == members_.end() || a->second.inviting.erase(invited) == 0) return;
    auto state = accept ? PeerLinkSessionState::connected : PeerLinkSessionState::notConnected;
    if (auto link = out.alive(a->second)) out.add(link, [invited, state](const Handlers& h) { call(h.sessionState, invited, state); });
    // A refusal is told to the inviter alone; the invited peer never saw a session begin.
    if (!accept) return;
    a->second.connected.insert(invited);
    b->second.connected.insert(inviter);
    if (auto link = out.alive(b->second)) out.add(link, [inviter, state](const Handlers& h) { call(h.sessionState, inviter, state); });
}

// Called with the mutex held. The receiver's side of the session is checked at delivery, so a
// message held back past the end of its session vanishes silently.
void SimulatedPeerNetwork::deliver(Outbox& out, PeerLinkID from, PeerLinkID to, std::vector<std::uint8_t> data) {
    auto found = members_.find(to);
    if (found == members_.end() || !found->second.connected.contains(from)) return;
    if (auto link = out.alive(found->second)) {
        // Moves the bytes out to the handler, so this event can run only once.
        out.add(link, [from, data = std::move(data)](const Handlers& h) mutable { call(h.received, from, std::move(data)); });
    }
}

// Needs the mutex and at least one held message: with none, `size() - 1` would wrap around. Four
// held messages give an index from 0 to 3.
void SimulatedPeerNetwork::releaseOne(Outbox& out) {
    std::uniform_int_distribution<std::size_t> pick(0, held_.size() - 1);
    auto index = pick(random_);
    auto held = std::move(held_[index]);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    deliver(out, held.from, held.to, std::move(held.data));
}

// Flushes what reordering still holds back, in random order. Without it the last few messages
// could wait forever, as otherwise only a further reordered send lets one go.
void SimulatedPeerNetwork::releaseHeld() {
    Outbox out;
    std::lock_guard lock(mutex_);
    while (!held_.empty()) releaseOne(out);
}

void SimulatedPeerNetwork::send(PeerLinkID from, PeerLinkID to, std::vector<std::uint8_t> data, PeerLinkMode mode) {
    Outbox out;
    std::lock_guard lock(mutex_);
    if (!members_.at(from).connected.contains(to)) throw KavriError::invalid("Peer not connected");
    // Reliable messages skip loss and reordering, and may overtake unreliable ones still held.
    if (mode == PeerLinkMode::reliable) {
        deliver(out, from, to, std::move(data));
        return;
    }
    ++sent_;
    std::uniform_real_distribution<double> chance(0, 1);
    // Draws lie in [0, 1): at a rate of 0.25 a draw of 0.1 drops the message and 0.6 keeps it,
    // while a rate of 1 drops all. A rate of 0 uses up no random number.
    if (unreliable_.dropRate > 0 && chance(random_) < unreliable_.dropRate) {
        ++dropped_;
        return;
    }
    if (!unreliable_.reorder) {
        deliver(out, from, to, std::move(data));
        return;
    }
    // Up to four held back at a time, one of them let go at random once the window is full.
    held_.push_back({from, to, std::move(data)});
    constexpr std::size_t window = 4;
    // With one to three held there is a one in four chance to release one; the fourth always
    // forces a release, leaving three.
    if (held_.size() >= window || chance(random_) < 0.25) releaseOne(out);
}

// Needs the mutex held. Runs once from each side, so both sets lose the other peer and both links
// hear notConnected.
void SimulatedPeerNetwork::endSession(Outbox& out, PeerLinkID a, PeerLinkID b) {
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        auto found = members_.find(self);
        if (found == members_.end()) continue;
        found->second.connected.erase(other);
        if (auto link = out.alive(found->second)) {
            out.add(link, [other = other](const Handlers& h) { call(h.sessionState, other, PeerLinkSessionState::notConnected); });
        }
    }
}

void SimulatedPeerNetwork::disconnect(PeerLinkID from, PeerLinkID to) {
    Outbox out;
    std::lock_guard lock(mutex_);
    // Does nothing without a session; an invitation still open stays open.
    if (members_.at(from).connected.contains(to)) endSession(out, from, to);
}

void SimulatedPeerNetwork::leave(PeerLinkID id) {
    Outbox out;
    std::lock_guard lock(mutex_);
    auto found = members_.find(id);
    if (found == members_.end()) return;
    // Taken out before the loop, so the leaver is not visited, yet its flags and service type can
    // still be compared below.
    Member self = std::move(found->second);
    members_.erase(found);
    // Drops held messages in both directions, as neither end could use them now.
    std::erase_if(held_, [&](const Held& held) { return held.from == id || held.to == id; });
    for (auto& [otherID, other] : members_) {
        auto link = out.alive(other);
        if (!link) continue;
        // Both erasures must run, so they are separate statements: joined by `||`, the second
        // would be skipped after a hit. A peer that was both connected and inviting still gets a
        // single notConnected.
        bool connected = other.connected.erase(id) > 0;
        bool invited = other.inviting.erase(id) > 0;
        if (connected || invited) {
            out.add(link, [id](const Handlers& h) { call(h.sessionState, id, PeerLinkSessionState::notConnected); });
        }
        // Comes after the session event, so a browsing peer sees the session end before the peer
        // is lost.
        if (visible(other, self)) out.add(link, [id](const Handlers& h) { call(h.peerLost, id); });
    }
}

}  // namespace kavri
