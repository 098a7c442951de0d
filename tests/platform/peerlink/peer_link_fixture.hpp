/*
 * Puts devices on a simulated peer network and records what their links report, so that tests can
 * step deliveries by hand and compare the records. Each PeerDevice has a manual queue on which its
 * events wait; settle runs two such queues until both are idle, and connect uses it to bring two
 * devices into a session.
 */
#pragma once

#include "core/manual_queue.hpp"
#include "platform/peerlink/simulated_peer_link.hpp"
#include "tests/wire/wire_test_support.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavri::test {

// One device on a simulated peer network, on its own manual queue, recording what it hears.
struct PeerDevice {
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<PeerLink> link;
    std::vector<std::pair<PeerLinkID, std::string>> found;
    std::vector<PeerLinkID> lost;
    int browseFailures = 0;
    std::vector<std::pair<PeerLinkID, PeerLinkSessionState>> states;
    std::vector<std::vector<std::uint8_t>> received;
    std::vector<std::pair<std::string, PeerLink::Respond>> invitations;
    // Answers every invitation at once when set.
    std::optional<bool> answer;

    // The handlers capture this, so a device must not be copied or moved once built.
    PeerDevice(SimulatedPeerNetwork& network, std::string name, std::string service = "kavri-remote") {
        link = network.join(std::move(name), std::move(service), queue);
        PeerLink::Handlers h;
        h.peerFound = [this](PeerLinkID id, const std::string& n) { found.emplace_back(id, n); };
        h.peerLost = [this](PeerLinkID id) { lost.push_back(id); };
        h.browseFailed = [this] { ++browseFailures; };
        h.invitation = [this](PeerLinkID, const std::string& n, PeerLink::Respond respond) {
            if (answer) {
                respond(*answer);
            } else {
                // Kept so that the test can answer later, or more than once.
                invitations.emplace_back(n, std::move(respond));
            }
        };
        h.sessionState = [this](PeerLinkID id, PeerLinkSessionState s) { states.emplace_back(id, s); };
        h.received = [this](PeerLinkID, std::vector<std::uint8_t> data) { received.push_back(std::move(data)); };
        link->setHandlers(std::move(h));
    }
};

// Runs both queues until neither has work due.
inline void settle(PeerDevice& a, PeerDevice& b) {
    // Work on one queue can post to the other, so both run until a round does nothing. The sum
    // always runs both, where || would skip b whenever a had work.
    while (a.queue->run() + b.queue->run() > 0) {
    }
}

// `receiver` finds and invites `controller`, which accepts.
inline void connect(PeerDevice& receiver, PeerDevice& controller) {
    controller.answer = true;
    controller.link->startAdvertising();
    receiver.link->startBrowsing();
    // The controller has to be found before it can be invited.
    settle(receiver, controller);
    receiver.link->invite(controller.link->id());
    settle(receiver, controller);
}

}  // namespace kavri::test
