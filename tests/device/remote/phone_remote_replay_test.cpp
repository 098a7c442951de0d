#include "KavriMac/device/remote/phone_remote_motion.hpp"

#include "tests/platform/peerlink/peer_link_fixture.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kavri {
namespace {

using Kind = Control::Kind;

// A stream of controls as the motion of each epoch and the reliable controls that close them.
struct Tally {
    std::vector<std::pair<double, double>> motion{{0, 0}};
    std::vector<Control> reliable;

    void add(const Control& control) {
        if (control.kind == Kind::move) {
            motion.back().first += control.x;
            motion.back().second += control.y;
        } else {
            reliable.push_back(control);
            motion.emplace_back(0, 0);
        }
    }
};

// The controller's input goes out through the sender over a link that loses and shuffles pointer
// motion; the receiving device decodes what arrives and replays it. Whatever is lost, the motion
// between two reliable controls adds up to what was sent between them, and the reliable controls
// arrive in order.
TEST(PhoneRemoteReplay, LostAndShuffledMotionAddsUpToTheSentTotals) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto network = SimulatedPeerNetwork::make();
        network->setUnreliable({.dropRate = 0.35, .reorder = true, .seed = seed});
        test::PeerDevice receiving(*network, "iPad");
        test::PeerDevice controller(*network, "Phone");
        test::connect(receiving, controller);

        PhoneRemoteMotionSender sender;
        auto to = receiving.link->id();
        auto deliver = [&](const PhoneRemoteMessage& m) {
            controller.link->send(to, PhoneRemoteProtocol::encode(m),
                                  m.reliable() ? PeerLinkMode::reliable : PeerLinkMode::unreliable);
        };
        Tally sent;
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> delta(-20, 20);
        for (int i = 0; i < 300; ++i) {
            Control control(Kind::move, delta(random), delta(random));
            if (i % 37 == 36) control = Control(Kind::button, 0, 0, 0, (i / 37) % 2 == 0);
            if (i == 299) control = Control(Kind::button, 0, 0, 0, false);
            sender.send(control, deliver);
            sent.add(control);
        }
        network->releaseHeld();  // stragglers arrive after the last control
        test::settle(receiving, controller);
        EXPECT_GT(network->dropped(), 0u);

        PhoneRemoteMotionReceiver receiver;
        Tally replayed;
        for (const auto& data : receiving.received) {
            for (const auto& control : receiver.receive(PhoneRemoteProtocol::decode(data))) replayed.add(control);
        }
        EXPECT_EQ(replayed.reliable, sent.reliable);
        // Nothing after the last control: late motion of closed epochs is stale.
        EXPECT_EQ(replayed.motion, sent.motion);
    }
}

}  // namespace
}  // namespace kavri
