/*
 * Runs pairs of Peer objects over real loopback TLS connections and checks what each side's owner
 * is told. The fixture's listener turns an accepted connection into the server peer, connect dials
 * the client peer, and both write their callbacks into an Events record. Sockets move while the
 * loop runs, but timeouts follow the queue's virtual time, which a test advances by hand. Most
 * tests therefore send or close first, run the loop until a condition holds, and then compare the
 * recorded frames and closes.
 */
#include "KavriMac/wire/peer.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/kavri_error.hpp"
#include "platform/network/network_listener.hpp"
#include "tests/platform/network/loopback.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <type_traits>

namespace kavri {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

WireHeader header(WireHeader::Kind kind, std::size_t size, std::uint32_t sequence = 0) {
    return WireHeader(kind, false, static_cast<std::int64_t>(size), sequence, 0, VideoCodec::h264);
}
WireHeader control(std::size_t size) { return header(WireHeader::Kind::control, size); }
WireHeader video(std::size_t size, std::uint32_t sequence) { return header(WireHeader::Kind::video, size, sequence); }
WireHeader audio(std::size_t size) { return header(WireHeader::Kind::audio, size); }

// What a peer told its owner.
struct Events {
    int ready = 0;
    std::vector<std::pair<WireHeader, std::vector<std::uint8_t>>> frames;
    std::vector<std::string> closes;  // "" for an orderly close

    std::vector<std::string> payloads() const {
        std::vector<std::string> out;
        for (const auto& frame : frames) out.emplace_back(frame.second.begin(), frame.second.end());
        return out;
    }
};

// The callbacks hold a reference to events, which must outlive them. In the fixture the Events
// members are destroyed before the peers, so TearDown closes the peers first, and closing empties
// their callbacks.
void attach(Peer& peer, Events& events) {
    peer.onReady = [&events] { ++events.ready; };
    peer.onFrame = [&events](const WireHeader& header, std::vector<std::uint8_t> payload) {
        events.frames.emplace_back(header, std::move(payload));
    };
    peer.onClose = [&events](std::exception_ptr error) { events.closes.push_back(errorText(error)); };
}

// A loopback listener whose connections become server peers, and client peers that dial it.
class PeerTest : public ::testing::Test {
protected:
    void listen(const NetworkParameters& parameters, bool requiresDirectSuite = false) {
        auto bound = parameters;
        // Port 0 lets the system pick a free port; port_ is read once the listener is ready and
        // the real number is known.
        bound.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
        listener_ = NetworkListener::make(bound, 0, loop_.io);
        std::optional<ListenerState> state;
        listener_->setStateHandler([&state](const ListenerState& next) { state = next; });
        listener_->setNewConnectionHandler([this, requiresDirectSuite](std::shared_ptr<NetworkConnection> connection) {
            // A new connection replaces server_, so the fixture follows one server peer at a time.
            server_ = Peer::make(connection, loop_.queue, requiresDirectSuite);
            attach(*server_, serverEvents_);
            // Runs after attach and before start, so a test can override the standard callbacks or
            // install a trace recorder before anything can happen.
            if (prepareServer_) prepareServer_(*server_);
            server_->start();
        });
        listener_->start(loop_.queue);
        ASSERT_TRUE(loop_.runUntil([&] { return state.has_value(); }));
        ASSERT_EQ(state->kind, ListenerState::Kind::ready);
        // The handler refers to the local variable state, so it must be removed before this
        // function returns.
        listener_->setStateHandler(nullptr);
        port_ = *listener_->port();
    }

    // Returns before the handshake has run; callers run the loop for the stage they need.
    void connect(const NetworkParameters& parameters) {
        auto connection = NetworkConnection::make({"127.0.0.1", port_}, parameters, loop_.io);
        client_ = Peer::make(connection, loop_.queue, false);
        attach(*client_, clientEvents_);
        client_->start();
    }

    void connectPair() {
        listen(SecureTransport::parameters(key_));
        connect(SecureTransport::parameters(key_));
        ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.ready == 1 && clientEvents_.ready == 1; }));
    }

    // A plain TLS connection to the listener that the test drives byte by byte.
    std::shared_ptr<NetworkConnection> rawClient() {
        // Uses the server's key so that the TLS handshake succeeds. After that no Peer stands on
        // this side, and the test decides which bytes follow.
        auto connection = NetworkConnection::make({"127.0.0.1", port_}, SecureTransport::parameters(key_), loop_.io);
        connection->setStateHandler([this](const ConnectionState& state) {
            if (state.kind == ConnectionState::Kind::ready) rawReady_ = true;
        });
        connection->start(loop_.queue);
        return connection;
    }

    // Each pointer is checked because some tests never create a client, or give up the server.
    // Closing a peer the test already closed reports nothing new.
    void TearDown() override {
        if (client_) client_->close();
        if (server_) server_->close();
        if (listener_) listener_->cancel();
        loop_.settle();
    }

    // Declared first and so destroyed last, because the listener and the connections are built on
    // its io context.
    testing::Loopback loop_;
    std::vector<std::uint8_t> key_ = std::vector<std::uint8_t>(32, 0x42);
    std::shared_ptr<NetworkListener> listener_;
    std::uint16_t port_ = 0;
    std::shared_ptr<Peer> server_;
    std::shared_ptr<Peer> client_;
    Events serverEvents_;
    Events clientEvents_;
    std::function<void(Peer&)> prepareServer_;
    bool rawReady_ = false;
};

static_assert(!std::is_constructible_v<Peer, std::shared_ptr<NetworkConnection>, std::shared_ptr<Queue>, bool>,
              "peers are made only through Peer::make");

// Every entry checks, in debug builds, that it runs on the peer's queue.
TEST_F(PeerTest, EntriesOffTheQueueStopDebugBuilds) {
    // The tested statement starts a thread. In this style the child process runs the test binary
    // afresh instead of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    connectPair();
    auto json = bytes("{}");
    const std::pair<const char*, std::function<void(Peer&)>> entries[] = {
        {"start", [](Peer& peer) { peer.start(); }},
        {"send", [&](Peer& peer) { peer.send(control(json.size()), json); }},
        {"close", [](Peer& peer) { peer.close(); }},
        {"close after a frame", [&](Peer& peer) { peer.close(control(json.size()), json); }},
        {"close after a control", [](Peer& peer) { peer.close(Control(Control::Kind::ping)); }},
    };
    for (const auto& [name, entry] : entries) {
        SCOPED_TRACE(name);
        // The thread is joined at once, so the two threads do not touch the peer together. Without
        // debug checks the macro simply runs the statement and expects no death. The init-capture
        // is there because C++17 lambdas cannot capture a structured binding directly.
        EXPECT_DEBUG_DEATH(std::thread([this, &entry = entry] { entry(*client_); }).join(), "off the object's queue");
    }
}

// Frames whose header and payload end on, before and after record boundaries, mixed with empty
// ones and with frames of a megabyte and more, come out as they went in: the reused header
// buffer and the payloads read straight into their own buffers never leak bytes from one frame
// into the next.
TEST_F(PeerTest, FramesAroundRecordBoundariesArriveAsSent) {
    connectPair();
    // A TLS record carries at most 16384 bytes. With a 24-byte header, a payload of 16360 fills
    // one exactly and 32744 fills two; the neighbouring sizes fall one byte short or spill over.
    const std::size_t sizes[] = {1,     16359, 16360, 16361,   16384,  0, 32744, 32745, 5, 300000, 0, 16360,
                                 65535, 65536, 1 << 20, 1048579, 1, 65537, 2};
    std::vector<std::pair<WireHeader, std::vector<std::uint8_t>>> sent;
    std::uint32_t sequence = 0;
    for (auto size : sizes) {
        ++sequence;
        std::vector<std::uint8_t> payload(size);
        // The pattern depends on the frame and on the position: frame 1 starts 13, 18 and frame 2
        // starts 26, 31. Bytes that come from another frame or are shifted by one would show.
        for (std::size_t at = 0; at < size; ++at) payload[at] = static_cast<std::uint8_t>(sequence * 13 + at * 5);
        // An empty frame goes out as an acknowledgement, a kind that needs no payload.
        auto frame = size == 0 ? header(WireHeader::Kind::acknowledgement, 0, sequence) : video(size, sequence);
        // The copy is stored before the send, since every second payload is moved away below.
        sent.emplace_back(frame, payload);
        // Alternately given up and lent, so both ways of sending are covered.
        if (sequence % 2 == 0)
            client_->send(frame, std::move(payload), std::nullopt);
        else
            client_->send(frame, payload);
    }
    ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.frames.size() == sent.size(); }));
    for (std::size_t index = 0; index < sent.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(serverEvents_.frames[index].first, sent[index].first);
        EXPECT_TRUE(serverEvents_.frames[index].second == sent[index].second);
    }
    EXPECT_TRUE(serverEvents_.closes.empty());
}

TEST_F(PeerTest, PeersWithTheSameKeyExchangeFramesInOrder) {
    connectPair();
    auto json = bytes("{\"kind\":\"hello\"}");
    std::vector<std::uint8_t> frame(300000, 0x5A);
    client_->send(control(json.size()), json);
    client_->send(video(frame.size(), 1), frame);
    client_->send(header(WireHeader::Kind::acknowledgement, 0, 1), {});
    client_->send(audio(3), bytes("aac"));
    server_->send(control(json.size()), json);
    server_->send(header(WireHeader::Kind::microphone, 2), bytes("mc"));
    ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.frames.size() == 4 && clientEvents_.frames.size() == 2; }));

    // Audio skips the ordered queue, so it passes the video still waiting there.
    const auto& received = serverEvents_.frames;
    // The control was sent first and goes out first. The video has to wait for it, which is why
    // the audio, sent fourth, arrives second.
    EXPECT_EQ(received[0].first, control(json.size()));
    EXPECT_EQ(received[0].second, json);
    EXPECT_EQ(received[1].second, bytes("aac"));
    EXPECT_EQ(received[2].first, video(frame.size(), 1));
    EXPECT_EQ(received[2].second, frame);
    EXPECT_EQ(received[3].first.kind(), WireHeader::Kind::acknowledgement);
    EXPECT_TRUE(received[3].second.empty());
    EXPECT_EQ(clientEvents_.payloads(), (std::vector<std::string>{"{\"kind\":\"hello\"}", "mc"}));
    EXPECT_TRUE(server_->isAuthenticated());
    EXPECT_TRUE(serverEvents_.closes.empty());
}

TEST_F(PeerTest, WrongKeyClosesBothSidesWithAnError) {
    listen(SecureTransport::parameters(key_));
    // The two keys have the same length and differ in their bytes, so the handshake itself has to
    // fail.
    connect(SecureTransport::parameters(std::vector<std::uint8_t>(32, 0x43)));
    ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.closes.size() == 1 && clientEvents_.closes.size() == 1; }));
    EXPECT_NE(serverEvents_.closes[0], "");
    EXPECT_NE(clientEvents_.closes[0], "");
    // The sum is zero only if neither side was ever told it was ready.
    EXPECT_EQ(serverEvents_.ready + clientEvents_.ready, 0);
}

TEST_F(PeerTest, SilentClientIsClosedAfterEightSeconds) {
    listen(SecureTransport::parameters(key_));
    // A TCP client that never speaks TLS.
    boost::asio::ip::tcp::socket silent(loop_.io);
    // This blocking connect returns although the loop is not running, because the operating system
    // completes the TCP connection before the listener accepts it.
    silent.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    ASSERT_TRUE(loop_.runUntil([&] { return server_ != nullptr; }));
    loop_.settle();
    // The two steps stop just short of the limit and then reach it: 7.9 s leaves the peer open,
    // and another 0.1 s makes 8 s and closes it.
    loop_.queue->advance(7.9);
    EXPECT_TRUE(serverEvents_.closes.empty());
    loop_.queue->advance(0.1);
    ASSERT_EQ(serverEvents_.closes.size(), 1U);
    EXPECT_EQ(serverEvents_.closes[0], "TLS authentication timeout");
    EXPECT_TRUE(server_->isClosed());
}

TEST_F(PeerTest, HandshakeJustInsideTheLimitStays) {
    listen(SecureTransport::parameters(key_));
    connect(SecureTransport::parameters(key_));
    // The loop stops as soon as the server peer exists, which leaves the handshake still to do.
    ASSERT_TRUE(loop_.runUntil([&] { return server_ != nullptr; }));
    // Virtual time moves on while the sockets stand still: TLS completes at 7.9 s.
    loop_.queue->advance(7.9);
    // Guards the premise: had TLS already finished, advancing the clock would prove nothing about
    // the limit.
    ASSERT_EQ(serverEvents_.ready, 0);
    ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.ready == 1 && clientEvents_.ready == 1; }));
    // This takes the clock to 8.4 s, past the limit. A timeout still armed after the handshake
    // would close the server here.
    loop_.queue->advance(0.5);
    EXPECT_TRUE(serverEvents_.closes.empty());
    EXPECT_TRUE(clientEvents_.closes.empty());
    EXPECT_FALSE(server_->isClosed());
}

TEST_F(PeerTest, DirectRouteDemandsItsOwnSuite) {
    struct Row {
        std::uint16_t suite;
        bool accepted;
    };
    // Both ends are given the same suite in each row, so TLS has no reason to fail. What differs
    // is the peer's own check, switched on by the second argument of listen.
    for (auto row : {Row{SecureTransport::loopbackCipherSuite, false}, Row{SecureTransport::directCipherSuite, true}}) {
        SCOPED_TRACE(row.suite);
        // The counters still hold the previous row's results, and a wait on them would end at
        // once.
        serverEvents_ = {};
        clientEvents_ = {};
        auto parameters = SecureTransport::pskParameters({key_}, row.suite, true);
        listen(parameters, true);
        connect(parameters);
        if (row.accepted) {
            ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.ready == 1; }));
            EXPECT_TRUE(serverEvents_.closes.empty());
        } else {
            ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.closes.size() == 1; }));
            EXPECT_EQ(serverEvents_.closes[0], "Direct TLS suite rejected");
            EXPECT_EQ(serverEvents_.ready, 0);
        }
        // Closes this row's objects before the next listen and connect replace them. After the
        // last row TearDown closes them once more, without harm.
        client_->close();
        server_->close();
        listener_->cancel();
        loop_.settle();
    }
}

TEST_F(PeerTest, ControlsQueuedBehindAVideoWriteKeepTheirOrderWhileAudioGoesAtOnce) {
    connectPair();
    // Four megabytes are too much to be written at once, so the controls and the audio are sent
    // while this frame is still going out.
    std::vector<std::uint8_t> frame(4 << 20, 0x11);
    server_->send(video(frame.size(), 7), frame);
    for (const char* text : {"c1", "c2", "c3"}) server_->send(control(2), bytes(text));
    server_->send(audio(2), bytes("a1"));
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.frames.size() == 5; }));
    std::vector<std::string> order;
    // The video is recorded by name, as its payload would make a four-megabyte string.
    for (const auto& [frameHeader, payload] : clientEvents_.frames)
        order.push_back(frameHeader.kind() == WireHeader::Kind::video ? "video" : std::string(payload.begin(), payload.end()));
    // Audio overtakes the controls that wait, but not the video whose write has begun, since
    // splitting that would break the framing.
    EXPECT_EQ(order, (std::vector<std::string>{"video", "a1", "c1", "c2", "c3"}));
}

TEST_F(PeerTest, ZeroSizeFrameIsDeliveredAndTheNextOneFollows) {
    connectPair();
    // With a size of 0 there is no payload to wait for; the frame must be delivered from its
    // header alone, and reading must go on.
    server_->send(header(WireHeader::Kind::acknowledgement, 0, 5), {});
    server_->send(control(2), bytes("ok"));
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.frames.size() == 2; }));
    EXPECT_TRUE(clientEvents_.frames[0].second.empty());
    EXPECT_EQ(clientEvents_.frames[0].first.sequence(), 5U);
    EXPECT_EQ(clientEvents_.frames[1].second, bytes("ok"));
}

TEST_F(PeerTest, SizeMismatchOrUnauthenticatedSendIsDroppedQuietly) {
    listen(SecureTransport::parameters(key_));
    connect(SecureTransport::parameters(key_));
    client_->send(control(2), bytes("early"));  // before TLS is up
    ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.ready == 1 && clientEvents_.ready == 1; }));
    // The header announces five bytes and the payload has four. Sent like this, the reader would
    // take the first byte of the next header as payload and lose its place in the stream.
    client_->send(control(5), bytes("four"));
    client_->send(control(4), bytes("last"));
    ASSERT_TRUE(loop_.runUntil([&] { return !serverEvents_.frames.empty(); }));
    // The wait above ends at the first frame; settling afterwards gives a stray one the chance to
    // appear before the list is compared.
    loop_.settle();
    EXPECT_EQ(serverEvents_.payloads(), (std::vector<std::string>{"last"}));
    EXPECT_FALSE(client_->isClosed());
}

TEST_F(PeerTest, BrokenInputClosesWithTheReadersText) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool endStream;
        const char* error;
    };
    // A valid header that announces 10 bytes; three follow, so the reader is waiting for the other
    // seven when the stream ends.
    auto encoded = control(10).encoded();
    auto cut = std::vector<std::uint8_t>(encoded.begin(), encoded.end());
    cut.insert(cut.end(), {'a', 'b', 'c'});
    // This is a header of full length, so it is its content that gets refused. The stream stays
    // open, and the server has to close by itself.
    auto badHeader = std::vector<std::uint8_t>(24, 0);
    std::vector<Row> rows = {
        {"header of zeros", badHeader, false, "invalid Kavri header"},
        {"stream ends inside a payload", cut, true, "peer disconnected"},
        {"stream ends inside a header", {1, 2, 3}, true, "peer disconnected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        serverEvents_ = {};
        // Drops the previous row's peer before a new listener accepts the next connection.
        server_.reset();
        rawReady_ = false;
        listen(SecureTransport::parameters(key_));
        auto raw = rawClient();
        ASSERT_TRUE(loop_.runUntil([&] { return rawReady_ && serverEvents_.ready == 1; }));
        bool sent = false;
        raw->send(row.bytes, [&](std::optional<NetworkError>) { sent = true; });
        // The stream is ended only after the bytes have been handed over; cancelling earlier could
        // discard them.
        ASSERT_TRUE(loop_.runUntil([&] { return sent; }));
        if (row.endStream) raw->cancel();
        ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.closes.size() == 1; }));
        EXPECT_EQ(serverEvents_.closes[0], row.error);
        EXPECT_TRUE(serverEvents_.frames.empty());
        raw->cancel();
        listener_->cancel();
        loop_.settle();
    }
}

TEST_F(PeerTest, CloseTwiceReportsOnceAndReleasesTheCallbacks) {
    connectPair();
    server_->close();
    server_->close(std::make_exception_ptr(std::runtime_error("again")));
    // The report is there without running the loop, so close calls onClose before it returns. The
    // second call adds nothing, even though it carries an error.
    EXPECT_EQ(serverEvents_.closes, (std::vector<std::string>{""}));
    // Emptying the callbacks frees whatever they captured, which also breaks a cycle if one of
    // them held the peer.
    EXPECT_FALSE(server_->onClose);
    EXPECT_FALSE(server_->onFrame);
    EXPECT_FALSE(server_->onReady);
    // The other side sees the connection go.
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.closes.size() == 1; }));
    EXPECT_EQ(clientEvents_.closes[0], "peer disconnected");
}

TEST_F(PeerTest, ReadyCallbackThatClosesStopsTheReadLoop) {
    // The callback has to be set before start, and it replaces the one from attach. The server's
    // ready count stays at 0, so the test waits for closes instead.
    prepareServer_ = [](Peer& peer) {
        auto* raw = &peer;  // the peer outlives its own callback
        peer.onReady = [raw] { raw->close(); };
    };
    listen(SecureTransport::parameters(key_));
    connect(SecureTransport::parameters(key_));
    ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.closes.size() == 1; }));
    EXPECT_EQ(serverEvents_.closes[0], "");
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.closes.size() == 1; }));
    EXPECT_TRUE(serverEvents_.frames.empty());
}

TEST_F(PeerTest, OwnerMayDropThePeerFromInsideItsFrameCallback) {
    connectPair();
    // The owner closes and releases its only reference while the callback runs.
    server_->onFrame = [this](const WireHeader&, std::vector<std::uint8_t>) {
        // Moving the reference into a local drops it when this callback ends, while the peer code
        // that called it is still on the stack. The peer has to stay alive until that code
        // returns.
        auto peer = std::move(server_);
        peer->onClose = nullptr;
        // Closing empties onFrame, the very function that is running, so the peer must not destroy
        // it under its own call.
        peer->close();
    };
    client_->send(control(2), bytes("go"));
    // The second frame must not be delivered: server_ is null by then, and another run of the
    // callback would use it.
    client_->send(control(2), bytes("no"));
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.closes.size() == 1; }));
    EXPECT_FALSE(server_);
    EXPECT_TRUE(serverEvents_.closes.empty());
}

TEST_F(PeerTest, CloseAfterALastFrameFlushesReportsAtOnceAndLingersOneSecond) {
    connectPair();
    // One megabyte keeps the connection busy, so the queued control and the last frame are still
    // waiting when close is called.
    std::vector<std::uint8_t> frame(1 << 20, 0x22);
    server_->send(video(frame.size(), 1), frame);
    server_->send(control(6), bytes("queued"));
    server_->close(control(4), bytes("last"));
    // The owner hears of the close at once, before the loop has written the remaining frames.
    EXPECT_EQ(serverEvents_.closes, (std::vector<std::string>{""}));
    EXPECT_TRUE(server_->isClosed());
    // The connection outlives the peer while it lingers.
    std::weak_ptr<NetworkConnection> connection = server_->connection();
    server_.reset();
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.frames.size() == 3; }));
    EXPECT_EQ(clientEvents_.payloads()[1], "queued");
    EXPECT_EQ(clientEvents_.payloads()[2], "last");
    // The device keeps its side open; after a second the host cancels.
    loop_.settle();
    // All three frames have arrived, yet the connection is held open while virtual time stands
    // still.
    EXPECT_TRUE(clientEvents_.closes.empty());
    EXPECT_FALSE(connection.expired());
    loop_.queue->advance(1.0);
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.closes.size() == 1; }));
    EXPECT_EQ(clientEvents_.closes[0], "peer disconnected");
    loop_.settle();
    EXPECT_TRUE(connection.expired());
}

TEST_F(PeerTest, CloseAfterCanDropTheVideoWaitingBehindTheFrameBeingWritten) {
    connectPair();
    std::vector<std::uint8_t> frame(1 << 20, 0x22);
    server_->send(video(frame.size(), 1), frame);
    // This frame waits behind the first video, so it is the one that dropVideo removes. The first
    // is already being written and has to be finished, and the queued control is kept.
    server_->send(video(3, 2), bytes("old"));
    server_->send(control(6), bytes("queued"));
    server_->close(control(4), bytes("last"), Peer::Queued::dropVideo);
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.frames.size() == 3; }));
    EXPECT_EQ(clientEvents_.frames[0].first.sequence(), 1u) << "the frame being written";
    EXPECT_EQ(clientEvents_.payloads()[1], "queued");
    EXPECT_EQ(clientEvents_.payloads()[2], "last");
    // Three frames were expected and three have come; settling shows that the dropped video does
    // not follow later.
    loop_.settle();
    EXPECT_EQ(clientEvents_.frames.size(), 3u);
}

TEST_F(PeerTest, CloseAfterEndsAsSoonAsTheDeviceCloses) {
    connectPair();
    // Once server_ is released, just the lingering close can hold the connection, and this pointer
    // tells when it stops doing so.
    std::weak_ptr<NetworkConnection> connection = server_->connection();
    server_->close(control(4), bytes("last"));
    server_.reset();
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.frames.size() == 1; }));
    client_->close();
    // No virtual time passes: the discard reader sees the end of the stream and cancels.
    ASSERT_TRUE(loop_.runUntil([&] { return connection.expired(); }));
}

TEST_F(PeerTest, CloseAfterBeforeAuthenticationIsAPlainClose) {
    listen(SecureTransport::parameters(key_));
    boost::asio::ip::tcp::socket silent(loop_.io);
    silent.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    ASSERT_TRUE(loop_.runUntil([&] { return server_ != nullptr; }));
    // TLS is not up, so the last frame cannot be sent. The call still reports an orderly close at
    // once.
    server_->close(control(4), bytes("last"));
    EXPECT_EQ(serverEvents_.closes, (std::vector<std::string>{""}));
    EXPECT_TRUE(server_->isClosed());
    // Nothing is written: the device only sees the connection end.
    std::array<char, 64> buffer{};
    boost::system::error_code error;
    std::size_t count = 0;
    ASSERT_TRUE(loop_.runUntil([&] {
        // A blocking read would stop the loop that has to carry out the server's close.
        // Non-blocking, it returns would_block until there is data or the stream ends, and the
        // loop keeps turning.
        silent.non_blocking(true);
        count = silent.read_some(boost::asio::buffer(buffer), error);
        return error != boost::asio::error::would_block;
    }));
    EXPECT_EQ(count, 0U);
    // End of file with a count of 0 means the connection ended in an orderly way without a single
    // byte being sent.
    EXPECT_EQ(error, boost::asio::error::eof);
}

TEST_F(PeerTest, TraceHooksRecordWhenARecorderIsInstalled) {
    auto recorder = std::make_shared<VideoFrameTraceRecorder>(VideoFrameTraceRole::host, "peer", 100, true);
    // The recorder and its generation must be set before the peer starts. The lambda holds a
    // shared reference, so the test and the peer use the same recorder.
    prepareServer_ = [recorder](Peer& peer) {
        peer.videoFrameTrace = recorder;
        peer.videoFrameTraceGeneration = 9;
    };
    listen(SecureTransport::parameters(key_));
    connect(SecureTransport::parameters(key_));
    ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.ready == 1 && clientEvents_.ready == 1; }));
    server_->send(video(4, 3), bytes("vvvv"));
    // Five bytes are declared and four are given. The frame is dropped as without tracing, but
    // here the drop leaves a record.
    server_->send(video(5, 4), bytes("vvvv"));  // size mismatch
    client_->send(video(2, 8), bytes("in"));
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.frames.size() == 1 && serverEvents_.frames.size() == 1; }));
    // The client can have the frame before the server learns that its write is complete, so the
    // processed record needs a wait of its own.
    ASSERT_TRUE(loop_.runUntil([&] {
        for (const auto& record : recorder->snapshot().records)
            if (record.stage == VideoFrameTraceStage::transportProcessed) return true;
        return false;
    }));
    // Closing comes before the snapshot, so that the snapshot includes the closing record.
    server_->close();
    auto records = recorder->snapshot().records;
    std::vector<VideoFrameTraceStage> stages;
    for (const auto& record : records) stages.push_back(record.stage);
    // Returns the first record of a stage. If there is none it notes a failure and returns an
    // empty record, so the remaining checks still run.
    auto find = [&](VideoFrameTraceStage stage) {
        for (const auto& record : records)
            if (record.stage == stage) return record;
        ADD_FAILURE() << "missing " << toString(stage);
        return VideoFrameTraceRecord{};
    };
    auto submitted = find(VideoFrameTraceStage::transportSubmitted);
    // The token joins the generation set on the peer, 9, with the sequence from the frame's
    // header, 3; the value is the payload's four bytes.
    EXPECT_EQ(submitted.token, (VideoFrameTraceToken{9, 3, 0}));
    EXPECT_EQ(submitted.value, 4);
    EXPECT_EQ(submitted.aux, 1);
    EXPECT_EQ(find(VideoFrameTraceStage::transportRejected).outcome, VideoFrameTraceOutcome::invalidPayload);
    auto processed = find(VideoFrameTraceStage::transportProcessed);
    EXPECT_EQ(processed.outcome, VideoFrameTraceOutcome::success);
    EXPECT_EQ(processed.aux, 0);
    auto received = find(VideoFrameTraceStage::receiveComplete);
    // The generation is the receiving peer's own 9, while sequence 8 came from the client's
    // header.
    EXPECT_EQ(received.token, (VideoFrameTraceToken{9, 8, 0}));
    EXPECT_EQ(received.value, 2);
    auto closed = find(VideoFrameTraceStage::transportClosed);
    EXPECT_EQ(closed.value, 9);
    EXPECT_EQ(closed.outcome, VideoFrameTraceOutcome::closed);
}

}  // namespace
}  // namespace kavri

namespace kavri {
namespace {

TEST_F(PeerTest, ControlMessagesTravelAsControlFrames) {
    connectPair();
    client_->send(Control(Control::Kind::ping));
    // This control does not pass encoding, so the call throws before anything is queued. The
    // server accordingly gets one frame, the ping.
    EXPECT_THROW(client_->send(Control(Control::Kind::button, 0, 0, 5)), KavriError);
    ASSERT_TRUE(loop_.runUntil([&] { return serverEvents_.frames.size() == 1; }));
    Control failure(Control::Kind::failure, 0, 0, Control::replacedCode, false, "replaced");
    // Closing with a control encodes it and sends it as the last frame, so the client can decode
    // the reason before the connection goes.
    server_->close(failure);
    ASSERT_TRUE(loop_.runUntil([&] { return clientEvents_.frames.size() == 1; }));
    EXPECT_EQ(serverEvents_.frames[0].first.kind(), WireHeader::Kind::control);
    EXPECT_EQ(serverEvents_.frames[0].first.sequence(), 0U);
    EXPECT_EQ(Control::decode(serverEvents_.frames[0].second).kind, Control::Kind::ping);
    EXPECT_EQ(Control::decode(clientEvents_.frames[0].second), failure);
    EXPECT_EQ(serverEvents_.closes, (std::vector<std::string>{""}));
}

TEST_F(PeerTest, InvalidLastControlLeavesThePeerOpen) {
    connectPair();
    // The control is encoded before the close begins. When that throws, the peer stays open, its
    // owner is told nothing, and the caller can still close it another way.
    EXPECT_THROW(server_->close(Control(Control::Kind::button, 0, 0, 5)), KavriError);
    EXPECT_FALSE(server_->isClosed());
    EXPECT_TRUE(serverEvents_.closes.empty());
}

}  // namespace
}  // namespace kavri
