// Who reaches a serving node, and that authorising a peer holds up no one else: the relay, the
// host's hello and the standby's hello and launch requests, through the exported functions.
// Every test here listens on the relay's fixed loopback target.

#include "tests/mesh-node/route_fixture.hpp"

#include <future>

namespace kavri {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Call = SimulatedTailnet::Call;
using testing::closedByPeer;
using testing::eventually;
using testing::LoopbackEcho;
using testing::RouteTest;
using testing::take;

// True while exactly one call of this kind is parked in the simulated tailnet. Checked before and
// after the step that must not wait, it proves the step ran during the hold.
bool held(Call call) { return SimulatedTailnet::waiting(call) == 1; }

// Tries every pairing of six serving nodes with four peers. Two of the 24 may pass: the own user's
// device at the signed-in host and at the signed-in standby.
TEST_F(RouteTest, OnlyTheOwnUsersUntaggedDevicesReachANodeThatIsItselfUntaggedAndSignedIn) {
    LoopbackEcho echo;
    struct Serving {
        std::string hostName;
        std::string role;
        std::string own;  // the serving node's own state
    };
    const std::vector<Serving> serving = {
        {"trelmox-mac-mine", "host", "signed in"},     {"trelmox-mac-tagged", "host", "tagged"},
        {"trelmox-mac-out", "host", "signed out"},     {"trelmox-mac-spare", "standby", "signed in"},
        {"trelmox-mac-spare-tagged", "standby", "tagged"}, {"trelmox-mac-spare-out", "standby", "signed out"},
    };
    std::map<std::string, std::int64_t> handleOf;
    for (const auto& node : serving) {
        auto handle = start(node.hostName, node.role);
        handleOf[node.hostName] = handle;
        signIn(handle, "me");
        // Tagged by the tailnet's administrator after it signed in.
        if (node.own == "tagged") {
            ASSERT_TRUE(plane->update(nodeNamed(node.hostName).keyHash,
                                      [](ControlPlane::Node& self) { self.tags = {"tag:server"}; }));
        }
        if (node.own == "signed out") {
            // The node still serves after this: the requests below get a 403 from it instead of no
            // connection.
            ASSERT_EQ(take(TRXLogout(handle)), R"({"ok":true})");
        }
    }
    auto ipad = meshNode("ipad");
    auto stranger = meshNode("stranger");
    auto kiosk = meshNode("kiosk");
    auto fresh = meshNode("fresh");  // on the tailnet, never signed in: no user
    testing::TailnetTest::signIn(*ipad, "me");
    testing::TailnetTest::signIn(*stranger, "you");
    // Same user as the allowed device, so the tag alone has to keep it out.
    signInWithKey(*kiosk, "me", {"tag:kiosk"});
    const std::vector<std::pair<std::string, MeshNode*>> peers = {
        {"the own user's device", ipad.get()},
        {"another user's device", stranger.get()},
        {"the own user's tagged device", kiosk.get()},
        {"a device without a user", fresh.get()},
    };

    for (const auto& node : serving) {
        auto address = addressOf(node.hostName);
        for (const auto& [peerName, peer] : peers) {
            SCOPED_TRACE(node.hostName + " (" + node.own + ") from " + peerName);
            bool allowed = node.own == "signed in" && peer == ipad.get();
            // `answered` retries until the node serves, so a 403 here is its own reply and not a
            // failed connection.
            EXPECT_EQ(answered(*peer, address, http::verb::get, "/v1/trelmox"), allowed ? 200u : 403u);
            if (node.role == "standby") {
                EXPECT_EQ(answered(*peer, address, http::verb::post, "/v1/trelmox/launch"), allowed ? 202u : 403u);
                continue;
            }
            // The connect succeeds for a refused peer as well; the refusal shows as a close
            // without data.
            auto session = relayed(*peer, node.hostName);
            if (allowed)
                EXPECT_TRUE(echoes(session, "relayed"));
            else
                EXPECT_TRUE(closedByPeer(session));
        }
    }
    // Only the authorised launch request counted.
    for (const auto& node : serving)
        if (node.role == "standby") {
            SCOPED_TRACE(node.hostName);
            EXPECT_EQ(TRXPendingLaunches(handleOf[node.hostName]), node.own == "signed in" ? 1 : 0);
        }
    for (auto* peer : {ipad.get(), stranger.get(), kiosk.get(), fresh.get()}) peer->close();
}

TEST_F(RouteTest, ASessionEchoesWhileAnotherConnectionWaitsForItsAuthorisation) {
    LoopbackEcho echo;
    auto host = start("trelmox-mac-studio", "host");
    signIn(host, "me");
    auto ipad = meshNode("ipad");
    auto phone = meshNode("phone");
    testing::TailnetTest::signIn(*ipad, "me");
    testing::TailnetTest::signIn(*phone, "me");
    // Admitted before the hold is set, and the hold names the phone's address, so this session's
    // own authorisation is not in play.
    auto session = established(*ipad, "trelmox-mac-studio");

    SimulatedTailnet::hold(Call::whoIs, addressOf("phone"));
    // Connecting completes although the authorisation is parked; the echo for the phone is tried
    // after the release.
    auto waiting = relayed(*phone, "trelmox-mac-studio");
    ASSERT_TRUE(eventually([] { return held(Call::whoIs); }));
    EXPECT_TRUE(echoes(session, "while the phone waits"));
    EXPECT_TRUE(held(Call::whoIs)) << "the echo waited for the phone's authorisation";
    SimulatedTailnet::release(Call::whoIs);
    // The held connection was delayed, not refused: after the release it carries data.
    EXPECT_TRUE(echoes(waiting, "admitted"));
    ipad->close();
    phone->close();
}

TEST_F(RouteTest, AHelloIsAnsweredWhileAnotherRequestWaitsForItsAuthorisation) {
    auto ipad = meshNode("ipad");
    auto phone = meshNode("phone");
    testing::TailnetTest::signIn(*ipad, "me");
    testing::TailnetTest::signIn(*phone, "me");
    struct Case {
        const char* hostName;
        const char* role;
        http::verb heldMethod;
        const char* heldPath;
        unsigned heldStatus;
    };
    const Case cases[] = {
        {"trelmox-mac-studio", "host", http::verb::get, "/v1/trelmox", 200},
        {"trelmox-mac-spare", "standby", http::verb::post, "/v1/trelmox/launch", 202},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.role);
        // The handle is not needed again here; `start` has recorded it for TearDown, which closes
        // it.
        signIn(start(row.hostName, row.role), "me");
        auto address = addressOf(row.hostName);
        // Waits until the node serves; the single requests below have no retry.
        ASSERT_EQ(answered(*ipad, address, http::verb::get, "/v1/trelmox"), 200u);

        SimulatedTailnet::hold(Call::whoIs, addressOf("phone"));
        // The request blocks until it is answered, so it needs its own thread while the other
        // device asks.
        auto pending = std::async(std::launch::async, [&] {
            return testing::tailnetHttp(*phone, address, 49520, row.heldMethod, row.heldPath).status;
        });
        EXPECT_TRUE(eventually([] { return held(Call::whoIs); }));
        EXPECT_EQ(testing::tailnetHttp(*ipad, address, 49520, http::verb::get, "/v1/trelmox").status, 200u);
        EXPECT_TRUE(held(Call::whoIs)) << "the hello waited for the other request's authorisation";
        // The release has to come before `get`, which would otherwise wait for a reply that cannot
        // come.
        SimulatedTailnet::release(Call::whoIs);
        EXPECT_EQ(pending.get(), row.heldStatus);
    }
    ipad->close();
    phone->close();
}

TEST_F(RouteTest, ASessionAdmittedWhileTheCloseRunsIsClosedAndTheCloseReturns) {
    LoopbackEcho echo;
    auto host = start("trelmox-mac-studio", "host");
    signIn(host, "me");
    auto ipad = meshNode("ipad");
    testing::TailnetTest::signIn(*ipad, "me");
    auto session = established(*ipad, "trelmox-mac-studio");

    // A second session's authorisation passes only once the close has begun.
    SimulatedTailnet::hold(Call::whoIs, addressOf("ipad"));
    // The hold catches this one and not `session`, although both come from the same device,
    // because `session` was authorised earlier.
    auto late = relayed(*ipad, "trelmox-mac-studio");
    asio::write(late, asio::buffer(std::string("late")));
    ASSERT_TRUE(eventually([] { return held(Call::whoIs); }));
    // Two holds fix the order: the close is known to be under way, and itself parked, when the
    // authorisation of `late` is let through.
    SimulatedTailnet::hold(Call::close);
    auto closing = std::async(std::launch::async, [host] { TRXClose(host); });
    EXPECT_TRUE(eventually([] { return held(Call::close); }));
    SimulatedTailnet::release(Call::whoIs);

    // Both ends are seen while the close call is still parked, so the sessions are cut before that
    // call finishes.
    EXPECT_TRUE(closedByPeer(late)) << "relayed after the close began";
    EXPECT_TRUE(closedByPeer(session));
    SimulatedTailnet::release(Call::close);
    // `wait_for` turns a hang into a failure; the future from `std::async` would otherwise block
    // in its destructor with no message.
    EXPECT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the close waited for a session";
    // A close that still waits ends with the sessions here.
    late.close();
    session.close();
    closing.wait();
    ipad->close();
}

}  // namespace
}  // namespace kavri
