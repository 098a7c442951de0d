/*
 * Checks discovery, invitations, sessions, size limits, loss and reordering on the simulated peer
 * link. With manual queues, a test asks for something, settles the queues and then reads the
 * events each PeerDevice recorded. A session comes about when one side advertises, the other finds
 * and invites it, and the first accepts. The last test uses real queues on separate threads, so it
 * waits on a condition variable instead of settling.
 */
#include "tests/platform/peerlink/peer_link_fixture.hpp"

#include "core/asio_queue.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace kavri {
namespace {

using test::PeerDevice;
using test::settle;
using State = PeerLinkSessionState;

// The size comes first: bytes(3) is three bytes of value 1, not one byte of value 3.
std::vector<std::uint8_t> bytes(std::size_t size, std::uint8_t fill = 1) { return std::vector<std::uint8_t>(size, fill); }

TEST(SimulatedPeerLink, FindsPeersOfTheSameServiceTypeAsTheyComeAndGo) {
    auto network = SimulatedPeerNetwork::make();
    PeerDevice receiver(*network, "iPad");
    PeerDevice early(*network, "Phone A");
    PeerDevice other(*network, "Other", "kavri-other");
    early.link->startAdvertising();
    other.link->startAdvertising();
    receiver.link->startBrowsing();
    EXPECT_TRUE(receiver.found.empty());  // nothing until its queue runs
    settle(receiver, early);
    // The whole list is compared, which also shows that "Other", advertising under another service
    // type, was left out.
    EXPECT_EQ(receiver.found, (std::vector<std::pair<PeerLinkID, std::string>>{{early.link->id(), "Phone A"}}));
    {
        PeerDevice late(*network, "Phone B");
        late.link->startAdvertising();
        settle(receiver, late);
        ASSERT_EQ(receiver.found.size(), 2u);
        EXPECT_EQ(receiver.found[1].second, "Phone B");
        // Read while the link still exists, to compare with the reported loss afterwards.
        auto lateID = late.link->id();
        late.link.reset();  // leaves the network
        // The loss is delivered on the receiver's queue, so the departed device's own queue need
        // not run.
        settle(receiver, early);
        EXPECT_EQ(receiver.lost, std::vector<PeerLinkID>{lateID});
    }
    early.link->stopAdvertising();
    settle(receiver, early);
    // One loss for the device that left and one for early, which only stopped advertising and is
    // still on the network.
    EXPECT_EQ(receiver.lost.size(), 2u);
    EXPECT_TRUE(early.found.empty());  // advertising alone finds nobody
}

TEST(SimulatedPeerLink, BrowseFailure) {
    auto network = SimulatedPeerNetwork::make();
    PeerDevice receiver(*network, "iPad");
    PeerDevice phone(*network, "Phone");
    // A peer is there to be found, so an empty list below comes from the failure and not from a
    // lack of peers.
    phone.link->startAdvertising();
    network->setBrowsingFails(true);
    receiver.link->startBrowsing();
    settle(receiver, phone);
    EXPECT_EQ(receiver.browseFailures, 1);
    EXPECT_TRUE(receiver.found.empty());
}

TEST(SimulatedPeerLink, InvitationsAreAnsweredOnce) {
    auto network = SimulatedPeerNetwork::make();
    PeerDevice receiver(*network, "iPad");
    // answer stays unset, so invitations wait in phone.invitations until the test responds.
    PeerDevice phone(*network, "Phone");
    phone.link->startAdvertising();
    receiver.link->startBrowsing();
    settle(receiver, phone);
    auto phoneID = phone.link->id();
    receiver.link->invite(phoneID);
    settle(receiver, phone);
    ASSERT_EQ(phone.invitations.size(), 1u);
    EXPECT_EQ(phone.invitations[0].first, "iPad");
    // The inviting side hears connecting while the invitation is still open.
    EXPECT_EQ(receiver.states, (std::vector<std::pair<PeerLinkID, State>>{{phoneID, State::connecting}}));
    // The first answer stands: the true that follows changes nothing, and the receiver ends up not
    // connected.
    phone.invitations[0].second(false);
    phone.invitations[0].second(true);  // too late
    settle(receiver, phone);
    EXPECT_EQ(receiver.states.back(), (std::pair{phoneID, State::notConnected}));
    // A declined invitation reports no session state to the side that declined.
    EXPECT_TRUE(phone.states.empty());
    // Sending without a session throws at the call; it isn't reported later through the queue.
    EXPECT_EQ(test::errorOf([&] { receiver.link->send(phoneID, bytes(1), PeerLinkMode::reliable); }), "Peer not connected");

    // A refusal doesn't bar another try. The new invitation is the second entry, at index 1.
    receiver.link->invite(phoneID);
    settle(receiver, phone);
    phone.invitations[1].second(true);
    settle(receiver, phone);
    EXPECT_EQ(receiver.states.back(), (std::pair{phoneID, State::connected}));
    // The accepting side hears only connected, without a connecting before it.
    EXPECT_EQ(phone.states, (std::vector<std::pair<PeerLinkID, State>>{{receiver.link->id(), State::connected}}));
    // Inviting a peer already in session asks nothing and keeps the session.
    receiver.link->invite(phoneID);
    settle(receiver, phone);
    EXPECT_EQ(phone.invitations.size(), 2u);
    EXPECT_EQ(receiver.states.back(), (std::pair{phoneID, State::connected}));
    // This would throw if the repeated invitation had ended the session.
    receiver.link->send(phoneID, bytes(1), PeerLinkMode::reliable);
}

TEST(SimulatedPeerLink, InvitingAPeerNotFoundFails) {
    auto network = SimulatedPeerNetwork::make();
    PeerDevice receiver(*network, "iPad");
    PeerDevice hidden(*network, "Phone");  // not advertising
    receiver.link->startBrowsing();
    // hidden is on the network but was never found, and 999 is an ID this test got from no link.
    // Both invitations must fail alike.
    receiver.link->invite(hidden.link->id());
    receiver.link->invite(999);
    settle(receiver, hidden);
    // Each invitation gives two states and ends with notConnected, so the outcomes sit at indexes
    // 1 and 3.
    EXPECT_EQ(receiver.states.size(), 4u);
    EXPECT_EQ(receiver.states[1].second, State::notConnected);
    EXPECT_EQ(receiver.states[3].second, State::notConnected);
    EXPECT_TRUE(hidden.invitations.empty());
}

TEST(SimulatedPeerLink, MessageSizes) {
    auto network = SimulatedPeerNetwork::make();
    PeerDevice receiver(*network, "iPad");
    PeerDevice phone(*network, "Phone");
    test::connect(receiver, phone);
    auto to = receiver.link->id();
    for (auto mode : {PeerLinkMode::reliable, PeerLinkMode::unreliable}) {
        // The limit itself is allowed, and one byte more throws, in either mode.
        phone.link->send(to, bytes(PeerLink::maximumBytes), mode);
        EXPECT_EQ(test::errorOf([&] { phone.link->send(to, bytes(PeerLink::maximumBytes + 1), mode); }), "Peer message too large");
    }
    settle(receiver, phone);
    // One message for each mode; the oversized ones left nothing behind.
    ASSERT_EQ(receiver.received.size(), 2u);
    EXPECT_EQ(receiver.received[0].size(), PeerLink::maximumBytes);
}

TEST(SimulatedPeerLink, ReliableMessagesArriveInOrderWhileUnreliableOnesAreLostAndShuffled) {
    auto network = SimulatedPeerNetwork::make();
    // The fixed seed is there to make losses and order repeat from run to run, so the checks below
    // don't depend on luck.
    network->setUnreliable({.dropRate = 0.3, .reorder = true, .seed = 7});
    PeerDevice receiver(*network, "iPad");
    PeerDevice phone(*network, "Phone");
    test::connect(receiver, phone);
    auto to = receiver.link->id();
    std::vector<std::uint8_t> reliable;
    for (int i = 0; i < 200; ++i) {
        auto value = static_cast<std::uint8_t>(i);
        // Every fifth message is reliable: 40 of the 200, leaving the 160 that sent() is expected
        // to count.
        bool isReliable = i % 5 == 0;
        // The first byte tells the mode and the second the position. Positions run from 0 to 199,
        // so they fit a byte without wrapping.
        phone.link->send(to, {static_cast<std::uint8_t>(isReliable), value},
                         isReliable ? PeerLinkMode::reliable : PeerLinkMode::unreliable);
        if (isReliable) reliable.push_back(value);
    }
    // Reordering holds messages back. Any still held would be neither dropped nor received, and
    // the sum below wouldn't come out.
    network->releaseHeld();
    settle(receiver, phone);
    std::vector<std::uint8_t> reliableSeen;
    std::vector<std::uint8_t> unreliableSeen;
    for (const auto& m : receiver.received) (m[0] ? reliableSeen : unreliableSeen).push_back(m[1]);
    EXPECT_EQ(reliableSeen, reliable);
    EXPECT_EQ(network->sent(), 160u);
    // A rate of 0.3 over 160 messages means about 48 losses, so 20 leaves a wide margin.
    EXPECT_GT(network->dropped(), 20u);
    EXPECT_EQ(unreliableSeen.size(), 160u - network->dropped());
    // Positions were sent in rising order and losses alone would keep them so; only reordering can
    // break it.
    EXPECT_FALSE(std::is_sorted(unreliableSeen.begin(), unreliableSeen.end()));
}

TEST(SimulatedPeerLink, DisconnectAndLeavingEndTheSessionOnBothSides) {
    auto network = SimulatedPeerNetwork::make();
    PeerDevice receiver(*network, "iPad");
    PeerDevice phone(*network, "Phone");
    test::connect(receiver, phone);
    auto phoneID = phone.link->id();
    receiver.link->disconnect(phoneID);
    settle(receiver, phone);
    EXPECT_EQ(receiver.states.back(), (std::pair{phoneID, State::notConnected}));
    EXPECT_EQ(phone.states.back(), (std::pair{receiver.link->id(), State::notConnected}));
    EXPECT_THROW(phone.link->send(receiver.link->id(), bytes(1), PeerLinkMode::reliable), KavriError);

    // The peer is still known after the disconnect, so no new browsing is needed, and connect left
    // the phone accepting invitations.
    receiver.link->invite(phoneID);
    settle(receiver, phone);
    phone.link->send(receiver.link->id(), bytes(3), PeerLinkMode::reliable);
    phone.link.reset();  // gone before its message is read: what was sent still arrives
    // Only the receiver's queue runs: the message, the end of the session and the loss of the peer
    // all wait there.
    receiver.queue->run();
    EXPECT_EQ(receiver.received.size(), 1u);
    EXPECT_EQ(receiver.states.back(), (std::pair{phoneID, State::notConnected}));
    EXPECT_EQ(receiver.lost, std::vector<PeerLinkID>{phoneID});
}

// Two devices on real queues of their own: deliveries cross threads.
TEST(SimulatedPeerLink, DeliversAcrossThreads) {
    auto network = SimulatedPeerNetwork::make();
    auto receiverQueue = std::make_shared<AsioQueue>("test.receiver");
    auto phoneQueue = std::make_shared<AsioQueue>("test.phone");
    auto receiver = network->join("iPad", "kavri-remote", receiverQueue);
    auto phone = network->join("Phone", "kavri-remote", phoneQueue);
    // More than 256, so the byte values wrap: message 256 carries 0 again. The check below applies
    // the same cast.
    constexpr int count = 500;
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    std::vector<std::uint8_t> received;

    PeerLink::Handlers phoneHandlers;
    phoneHandlers.invitation = [](PeerLinkID, const std::string&, PeerLink::Respond respond) { respond(true); };
    // Sends the whole batch from inside the handler as soon as the session is up; other states are
    // ignored.
    phoneHandlers.sessionState = [&](PeerLinkID to, State state) {
        if (state != State::connected) return;
        for (int i = 0; i < count; ++i) phone->send(to, {static_cast<std::uint8_t>(i)}, PeerLinkMode::reliable);
    };
    PeerLink::Handlers receiverHandlers;
    receiverHandlers.peerFound = [&](PeerLinkID id, const std::string&) { receiver->invite(id); };
    receiverHandlers.received = [&](PeerLinkID, std::vector<std::uint8_t> data) {
        // Handlers run on the queues' threads while the test's thread reads these variables, so
        // both sides take the mutex.
        std::lock_guard lock(mutex);
        received.push_back(data[0]);
        changed.notify_all();
    };
    receiverHandlers.sessionState = [&](PeerLinkID, State state) {
        std::lock_guard lock(mutex);
        // Once true it stays true, even if a later state reports the session as ended.
        connected = connected || state == State::connected;
    };
    // Handlers are in place before anything starts, so no early event is missed.
    phone->setHandlers(phoneHandlers);
    receiver->setHandlers(receiverHandlers);
    phoneQueue->post([&] { phone->startAdvertising(); });
    receiverQueue->post([&] { receiver->startBrowsing(); });

    std::unique_lock lock(mutex);
    // The wait gives up the mutex, which the handlers need to make progress. The limit turns a
    // lost message into a failure instead of a hang.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return received.size() == count; }));
    EXPECT_TRUE(connected);
    for (int i = 0; i < count; ++i) ASSERT_EQ(received[i], static_cast<std::uint8_t>(i));
    // Handlers can still run while the links leave, and they would block on a mutex held here.
    lock.unlock();
    // Leave on the links' own queues, then let the queues drain.
    std::promise<void> left;
    // The receiver goes first on its own queue, then the phone on its own. The promise is set
    // last, so the wait below keeps the captured locals alive until both are gone.
    receiverQueue->post([&] { receiver.reset(); phoneQueue->post([&] { phone.reset(); left.set_value(); }); });
    left.get_future().wait();
}

}  // namespace
}  // namespace kavri
