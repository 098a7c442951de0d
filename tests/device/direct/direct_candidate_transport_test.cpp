/*
 * Checks the transport that tries several ways to reach one host, one after the other: the
 * discovered address, the stored addresses, then the legacy pairing address. A direct candidate
 * counts as established once its ready message carries the expected host identity; until then its
 * frames are held back from the owner, and a failure or time-out moves on to the next. The fixture
 * runs real loopback connections on an io_context and everything else on two manual queues, so
 * time-outs follow virtual time while the network follows real time.
 */
#include "KavriMac/device/direct/direct_candidate_transport.hpp"

#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/direct/direct_tls.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"
#include "platform/network/network_listener.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Uuid hostID = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const Bytes hostKey(32, 0x33);
const Bytes pairingKey(32, 0x44);
const DirectFeature::Environment routeOn{{"KAVRI_DIRECT", "1"}};

// The key is valid here; tests that need a bad record change the returned copy.
DirectPeer hostRecord(std::vector<std::string> endpoints = {}) {
    return DirectPeer{hostID, "Studio", "mac", hostKey, CalendarDate{1}, std::move(endpoints)};
}

// An empty string stands for a close without an error.
std::string errorOf(const std::exception_ptr& error) { return error ? errorText(error) : ""; }

TEST(DirectCandidateEndpoint, StoredTexts) {
    struct Row {
        std::string text;
        std::optional<NetworkEndpoint> expected;
    };
    // Text without a port gets 49523, and an address with several colons and no brackets is taken
    // whole as the host. The host may have 253 characters and the whole text 260: "[" + 253 +
    // "]:1234" is exactly 260 and passes, while the port 12345 makes it 261 and fails although the
    // port itself is valid. Port numbers may have leading zeros but must lie between 1 and 65535.
    const std::vector<Row> rows = {
        {"[fe80::1]:7000", NetworkEndpoint{"fe80::1", 7000}},
        {"[fe80::1]", NetworkEndpoint{"fe80::1", 49523}},
        {"fe80::1", NetworkEndpoint{"fe80::1", 49523}},
        {"mac.local:8080", NetworkEndpoint{"mac.local", 8080}},
        {"mac.local", NetworkEndpoint{"mac.local", 49523}},
        {"192.168.1.20:00080", NetworkEndpoint{"192.168.1.20", 80}},
        {"h:65535", NetworkEndpoint{"h", 65535}},
        {"mac.local:", std::nullopt},
        {":8080", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[::1]:", std::nullopt},
        {"[]:80", std::nullopt},
        {"[::1", std::nullopt},
        {"a[b:80", std::nullopt},
        {"mac local", std::nullopt},
        {"mac/local", std::nullopt},
        {"mac.local:0", std::nullopt},
        {"mac.local:65536", std::nullopt},
        {"mac.local:99999999999999999999", std::nullopt},
        {"mac.local:+80", std::nullopt},
        {"mac.local:8a", std::nullopt},
        {"[" + std::string(253, 'h') + "]:1234", NetworkEndpoint{std::string(253, 'h'), 1234}},
        {"[" + std::string(253, 'h') + "]:12345", std::nullopt},
        {"", std::nullopt},
        {std::string(254, 'h'), std::nullopt},
        {std::string(253, 'h'), NetworkEndpoint{std::string(253, 'h'), 49523}},
        {std::string(255, 'h') + ":1", std::nullopt},
        {"[" + std::string(253, 'h') + "]:1", NetworkEndpoint{std::string(253, 'h'), 1}},
        {"[" + std::string(256, 'h') + "]:1", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        EXPECT_EQ(DirectCandidateTransport::endpoint(row.text), row.expected);
    }
}

// Reduces each candidate to its address and whether it is direct, which keeps the comparison of
// the order short.
std::vector<std::pair<NetworkEndpoint, bool>> order(const DirectCandidateTransport& transport) {
    std::vector<std::pair<NetworkEndpoint, bool>> result;
    for (const auto& candidate : transport.candidates()) result.emplace_back(candidate.endpoint, candidate.direct);
    return result;
}

TEST(DirectCandidateTransport, CandidatesInOrderAndOnlyTheLegacyOneWithTheRouteOff) {
    auto queue = std::make_shared<ManualQueue>();
    Pairing legacy(randomUuid(), "Studio", "127.0.0.1", 41000, pairingKey);
    NetworkEndpoint found{"studio.local", 49523};
    // The stored "studio.local" gets the default port and so equals the discovered address. It is
    // still listed again: duplicates are kept.
    auto on = DirectCandidateTransport::make(found, hostRecord({"10.0.0.2:7000", "studio.local"}), legacy, queue, routeOn);
    EXPECT_EQ(order(*on), (std::vector<std::pair<NetworkEndpoint, bool>>{{found, true},
                                                                         {{"10.0.0.2", 7000}, true},
                                                                         {found, true},
                                                                         {{"127.0.0.1", 41000}, false}}));
    // Direct candidates use the key of the host record, the legacy one the secret of the pairing.
    EXPECT_EQ(on->candidates().front().key, hostKey);
    EXPECT_EQ(on->candidates().back().key, pairingKey);
    for (const DirectFeature::Environment& off :
         {DirectFeature::Environment{}, DirectFeature::Environment{{"KAVRI_DIRECT", "0"}}}) {
        // A stored text that does not read is not even looked at.
        auto made = DirectCandidateTransport::make(found, hostRecord({"mac.local:0"}), legacy, queue, off);
        EXPECT_EQ(order(*made), (std::vector<std::pair<NetworkEndpoint, bool>>{{{"127.0.0.1", 41000}, false}}));
    }
    struct Row {
        const char* name;
        std::function<void()> make;
        const char* error;
    };
    auto invalidHost = hostRecord();
    // One byte short of the 32 that a key has here.
    invalidHost.key.resize(31);
    auto badPairing = legacy;
    badPairing.secret.resize(31);
    // make throws before any connection starts, and the text tells which of the three inputs was
    // wrong.
    std::vector<Row> rows = {
        {"stored text", [&] { DirectCandidateTransport::make(found, hostRecord({"mac.local:0"}), legacy, queue, routeOn); }, "Invalid direct address"},
        {"host record", [&] { DirectCandidateTransport::make(found, invalidHost, legacy, queue, routeOn); }, "Invalid direct peer"},
        {"pairing record", [&] { DirectCandidateTransport::make(found, hostRecord(), badPairing, queue, routeOn); }, "Invalid pairing file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.make();
            ADD_FAILURE() << "made";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), row.error);
        }
    }
}

// A host on loopback: one listener per route, answering each connection as the test says.
class CandidateTest : public ::testing::Test {
protected:
    // The listener and peers are kept here so that they live as long as the test. A null answer
    // makes a host that accepts connections and then stays silent.
    struct FakeHost {
        std::shared_ptr<NetworkListener> listener;
        std::vector<std::shared_ptr<Peer>> peers;
        std::function<void(Peer&)> answer;
        std::uint16_t port = 0;
        int connections = 0;
    };

    // The transport closes first so that it does not try another candidate while the hosts go
    // away.
    void TearDown() override {
        if (transport) transport->close();
        for (auto& host : hosts) {
            host->listener->cancel();
            for (auto& peer : host->peers) {
                // The callback holds a raw pointer to the host, so it is cleared before the peer
                // closes.
                peer->onReady = nullptr;
                peer->close();
            }
        }
        // Lets cancelled operations finish while the hosts they point to still exist.
        settle();
    }

    // Starts a listener and returns once its port is known. The reference stays valid when more
    // hosts are added, because the vector holds pointers and the FakeHost itself does not move.
    FakeHost& host(const NetworkParameters& parameters, std::function<void(Peer&)> answer) {
        auto made = std::make_unique<FakeHost>();
        made->answer = std::move(answer);
        // Port 0 lets the system choose a free port; the state handler stores the real one.
        made->listener = NetworkListener::make(parameters, 0, io);
        auto* raw = made.get();
        made->listener->setStateHandler([raw](const ListenerState& state) {
            if (state.kind == ListenerState::Kind::ready) raw->port = *raw->listener->port();
        });
        made->listener->setNewConnectionHandler([this, raw](std::shared_ptr<NetworkConnection> connection) {
            auto peer = Peer::make(std::move(connection), hostQueue, false);
            raw->peers.push_back(peer);
            // Counts each accepted connection, even one whose handshake fails later.
            ++raw->connections;
            // The callback is stored in the peer itself, so a shared pointer in it would keep the
            // peer alive for good.
            std::weak_ptr<Peer> weak = peer;
            peer->onReady = [raw, weak] {
                if (auto ready = weak.lock(); ready && raw->answer) raw->answer(*ready);
            };
            peer->start();
        });
        made->listener->start(hostQueue);
        hosts.push_back(std::move(made));
        // The ready state arrives through the host queue, so the queue has to be driven before the
        // port can be read.
        EXPECT_TRUE(runUntil([raw] { return raw->port != 0; }));
        return *hosts.back();
    }

    // The parameters decide the route: this host holds the key of the host record, the legacy one
    // the pairing secret.
    FakeHost& directHost(std::function<void(Peer&)> answer) {
        return host(DirectTLS::parameters({hostKey}), std::move(answer));
    }
    FakeHost& legacyHost(std::function<void(Peer&)> answer) {
        return host(SecureTransport::parameters(pairingKey), std::move(answer));
    }

    static std::function<void(Peer&)> readyWith(std::string text) {
        // The text is captured by value because the answer runs long after readyWith has returned.
        return [text](Peer& peer) { peer.send(Control(Control::Kind::ready, 1920, 1080, 0, false, text)); };
    }
    // The identity is one entry in the ready text, separated from the others by a semicolon.
    static std::string identityText(const Uuid& id = hostID) { return "Trelmox;" + DirectProof::hostIDFeature(id); }

    // Builds a new transport in place of the last one and records its callbacks. The recorded
    // lists are not cleared, so a test that calls this twice has to do that itself.
    void make(std::optional<NetworkEndpoint> discovered, std::vector<std::string> stored, std::uint16_t legacyPort) {
        transport = DirectCandidateTransport::make(discovered, hostRecord(std::move(stored)),
                                                   Pairing(randomUuid(), "Studio", "127.0.0.1", legacyPort, pairingKey),
                                                   deviceQueue, routeOn, &io);
        // Records the route at the moment of the callback: {true, false} means that a direct
        // candidate connected first and the legacy one after it.
        transport->onReady = [this] { readies.push_back(transport->usingDirect()); };
        transport->onFrame = [this](const WireHeader& header, std::vector<std::uint8_t> payload) {
            // A control message is recorded by its text, so one without text, such as a pong,
            // appears as an empty string.
            if (header.kind() == WireHeader::Kind::control)
                frames.push_back(Control::decode(payload).text);
            else
                frames.push_back("video");
        };
        transport->onClose = [this](std::exception_ptr error) { closes.push_back(errorOf(error)); };
    }

    // Waits up to 30 seconds of real time for network work. The queues are run but their clocks
    // are not advanced, so waiting here cannot trigger a virtual time-out.
    bool runUntil(const std::function<bool()>& done) {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            turn(std::chrono::milliseconds(2));
        }
        return true;
    }
    void turn(std::chrono::milliseconds wait) {
        // An io_context that ran out of work is stopped and would return at once from later runs
        // without this.
        io.restart();
        // Waits for one handler at most; poll then takes whatever else is ready before the queues
        // run what those handlers posted.
        if (wait.count() > 0) io.run_one_for(wait);
        io.poll();
        hostQueue->run();
        deviceQueue->run();
    }
    void settle() {
        // One turn may just post the next step, so several are needed before a chain of handlers
        // and queue tasks has come to rest.
        for (int i = 0; i < 40; ++i) turn(std::chrono::milliseconds(0));
    }
    // Moves both clocks in small steps with network turns between them, so that a reply can arrive
    // before a later timer fires. One large step would fire the timers first.
    void advance(double seconds) {
        for (double done = 0; done < seconds; done += 0.05) {
            hostQueue->advance(0.05);
            deviceQueue->advance(0.05);
            for (int i = 0; i < 4; ++i) turn(std::chrono::milliseconds(0));
        }
    }

    // Declared first and so destroyed last, after the listeners, peers and transport that use it.
    boost::asio::io_context io;
    std::shared_ptr<ManualQueue> hostQueue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> deviceQueue = std::make_shared<ManualQueue>();
    std::vector<std::unique_ptr<FakeHost>> hosts;
    std::shared_ptr<DirectCandidateTransport> transport;
    std::vector<bool> readies;
    std::vector<std::string> frames;
    std::vector<std::string> closes;
};

TEST_F(CandidateTest, HostWithoutTheExpectedIdentityIsPassedOverForTheNextCandidate) {
    struct Row {
        const char* name;
        std::string text;
    };
    // The identity must appear exactly once: even the right one given twice is refused.
    std::vector<Row> rows = {
        {"another identity", identityText(randomUuid())},
        {"two identities", identityText() + ";" + DirectProof::hostIDFeature(hostID)},
        {"no identity", "Trelmox;clipboard-v1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so what the last row recorded has to go.
        readies.clear();
        frames.clear();
        closes.clear();
        // This host holds the right key, so the secure connection succeeds and only the ready text
        // can give it away.
        auto& impostor = directHost(readyWith(row.text));
        auto& legacy = legacyHost(readyWith("Trelmox"));
        make(NetworkEndpoint{"127.0.0.1", impostor.port}, {}, legacy.port);
        transport->start();
        ASSERT_TRUE(runUntil([&] { return !frames.empty(); }));
        // The owner hears onReady for the refused host too, then again for the next candidate.
        EXPECT_EQ(readies, (std::vector<bool>{true, false}));
        // The ready message of the refused host never reaches the owner.
        EXPECT_EQ(frames, std::vector<std::string>{"Trelmox"});
        EXPECT_FALSE(transport->usingDirect());
        EXPECT_TRUE(transport->isEstablished());
        // Moving on to another candidate is not reported as a close.
        EXPECT_TRUE(closes.empty());
        transport->close();
    }
}

TEST_F(CandidateTest, IdentityInTheFeaturesFieldDoesNotCount) {
    auto& impostor = directHost([](Peer& peer) {
        Control ready(Control::Kind::ready, 1920, 1080, 0, false, "Trelmox");
        // The right identity, but outside the text, where it must not be accepted.
        ready.features = DirectProof::hostIDFeature(hostID);
        peer.send(ready);
    });
    auto& legacy = legacyHost(readyWith("Trelmox"));
    make(NetworkEndpoint{"127.0.0.1", impostor.port}, {}, legacy.port);
    transport->start();
    ASSERT_TRUE(runUntil([&] { return !frames.empty(); }));
    EXPECT_EQ(readies, (std::vector<bool>{true, false}));
}

TEST_F(CandidateTest, FramesBeforeTheReadyAreDroppedOnADirectCandidateOnly) {
    // Sends a video frame and a pong before the ready and one video frame after it, with the given
    // ready text.
    auto videoFirst = [](std::string text) {
        return [text](Peer& peer) {
            peer.send(WireHeader(WireHeader::Kind::video, true, 4, 1, 0, VideoCodec::h264), std::vector<std::uint8_t>(4, 1));
            peer.send(Control(Control::Kind::pong));
            peer.send(Control(Control::Kind::ready, 1920, 1080, 0, false, text));
            peer.send(WireHeader(WireHeader::Kind::video, true, 4, 2, 0, VideoCodec::h264), std::vector<std::uint8_t>(4, 2));
        };
    };
    auto& direct = directHost(videoFirst(identityText()));
    auto& legacy = legacyHost(videoFirst("Trelmox"));
    make(NetworkEndpoint{"127.0.0.1", direct.port}, {}, legacy.port);
    transport->start();
    ASSERT_TRUE(runUntil([&] { return frames.size() >= 2; }));
    // The first video frame and the pong are gone; the ready itself is passed on, followed by what
    // comes after it.
    EXPECT_EQ(frames, (std::vector<std::string>{identityText(), "video"}));
    EXPECT_TRUE(transport->usingDirect());
    // Candidates are tried in turn, so the legacy host is not contacted once a direct one is
    // established.
    EXPECT_EQ(legacy.connections, 0);
    transport->close();

    frames.clear();
    // Without a discovered or stored address the legacy candidate is the only one.
    make(std::nullopt, {}, legacy.port);
    transport->start();
    ASSERT_TRUE(runUntil([&] { return frames.size() >= 4; }));
    // All four messages arrive in the order sent; the empty string is the pong.
    EXPECT_EQ(frames, (std::vector<std::string>{"video", "", "Trelmox", "video"}));
}

TEST_F(CandidateTest, SilentHostTimesOutAfterFourSecondsAndTheNextCandidateIsReadyAgain) {
    // It completes the secure connection but never sends a ready message.
    auto& silent = directHost(nullptr);
    auto& legacy = legacyHost(readyWith("Trelmox"));
    make(NetworkEndpoint{"127.0.0.1", silent.port}, {}, legacy.port);
    transport->start();
    ASSERT_TRUE(runUntil([&] { return readies.size() == 1; }));
    // Stops 0.2 seconds early, which is four steps of advance, so that a rounding step too many
    // does not reach the limit.
    advance(DirectCandidateTransport::candidateTimeout - 0.2);
    EXPECT_EQ(readies.size(), 1U);
    EXPECT_EQ(legacy.connections, 0);
    // Passes the limit: the silent candidate is given up and the legacy one is tried.
    advance(0.4);
    ASSERT_TRUE(runUntil([&] { return !frames.empty(); }));
    EXPECT_EQ(readies, (std::vector<bool>{true, false}));
    // Established: no time-out applies any more, and a later ready needs no identity.
    advance(DirectCandidateTransport::candidateTimeout * 2);
    EXPECT_TRUE(closes.empty());
    legacy.peers.back()->send(Control(Control::Kind::ready, 1920, 1080, 0, false, "again"));
    ASSERT_TRUE(runUntil([&] { return frames.size() == 2; }));
    EXPECT_EQ(frames.back(), "again");
}

TEST_F(CandidateTest, EveryCandidateFailingClosesOnceAndStartDoesNothingAfterwards) {
    // Nothing listens on the legacy port once its host is gone; the direct one has another key.
    auto& other = host(DirectTLS::parameters({Bytes(32, 0x55)}), readyWith(identityText()));
    auto& gone = legacyHost(nullptr);
    // Keeps the number of a port that was really open, then cancels its listener so that
    // connecting there fails.
    auto port = gone.port;
    gone.listener->cancel();
    settle();
    // The same address is given as discovered and as stored, so the host with the wrong key is
    // tried twice.
    make(NetworkEndpoint{"127.0.0.1", other.port}, {"127.0.0.1:" + std::to_string(other.port)}, port);
    transport->start();
    ASSERT_TRUE(runUntil([&] { return !closes.empty(); }));
    settle();
    // Two direct attempts and the legacy one fail, yet the owner gets a single close with one
    // summary text.
    EXPECT_EQ(closes, std::vector<std::string>{"No connection candidate succeeded"});
    // With the wrong key no connection gets as far as onReady.
    EXPECT_TRUE(readies.empty());
    EXPECT_EQ(other.connections, 2);
    // After the final close, start must not go through the candidates again and send must have no
    // effect.
    transport->start();
    transport->send(Control(Control::Kind::ping));
    settle();
    EXPECT_EQ(other.connections, 2);
    EXPECT_EQ(closes.size(), 1U);
}

TEST_F(CandidateTest, OwnersCloseEndsTheRunningAttemptWithoutAnother) {
    auto& silent = directHost(nullptr);
    auto& legacy = legacyHost(readyWith("Trelmox"));
    make(NetworkEndpoint{"127.0.0.1", silent.port}, {}, legacy.port);
    transport->send(Control(Control::Kind::ping));  // before start: dropped
    transport->start();
    ASSERT_TRUE(runUntil([&] { return readies.size() == 1; }));
    transport->close();
    // Goes past the time-out to show that the timer of the closed attempt does not start the next
    // candidate.
    advance(DirectCandidateTransport::candidateTimeout + 1);
    // The owner's own close is reported once and without an error.
    EXPECT_EQ(closes, std::vector<std::string>{""});
    EXPECT_EQ(legacy.connections, 0);
}

}  // namespace
}  // namespace kavri
