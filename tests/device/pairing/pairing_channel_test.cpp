/*
 * Drives one pairing channel over a real loopback socket, with a raw peer writing bytes at the far
 * end. The channel cuts the stream into length-prefixed frames and reports through four callbacks:
 * ready, message, close and time-out. Socket work is pumped with runUntil and settle, while time
 * moves only when a test advances the queue's clock, so limits of several seconds cost no waiting.
 * Much of the file is about what must not happen: a second close, a message after closing, or a
 * completion for a send that was cut off.
 */
#include "KavriMac/device/pairing/pairing_channel.hpp"

#include "loopback_peers.hpp"
#include "pairing_fixture.hpp"
#include "platform/network/tcp_connection.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using testing::frameOf;
using testing::LoopbackListener;
using testing::PairingLoopback;
using testing::RawPeer;

// One server-side channel on loopback, a raw peer at the far end, and what the channel reported.
struct ChannelFixture {
    // Declared first because the listener is built from it. Members are destroyed in reverse
    // order, so the loopback also outlives the listener, the peer and the channel.
    PairingLoopback loopback;
    LoopbackListener listener{loopback};
    std::unique_ptr<RawPeer> peer;
    std::shared_ptr<PairingChannel> channel;
    std::vector<Bytes> messages;
    // Counters rather than flags, so that a callback that runs twice is noticed.
    int ready = 0;
    int closes = 0;
    int timeouts = 0;

    ChannelFixture() {
        // The peer connects first, and the accepted connection it produces is what the channel
        // wraps.
        peer = std::make_unique<RawPeer>(loopback, listener.port);
        EXPECT_TRUE(loopback.runUntil([&] { return !listener.accepted.empty(); }));
        channel = PairingChannel::make(listener.accepted.front(), loopback.queue);
        // The callbacks are set before start, so no early event is lost. They capture this, so the
        // fixture has to stay where it was constructed.
        channel->onReady = [this] { ++ready; };
        channel->onMessage = [this](Bytes frame) { messages.push_back(std::move(frame)); };
        channel->onClose = [this] { ++closes; };
        channel->onTimeout = [this] { ++timeouts; };
        channel->start();
        // Each test therefore begins with an open channel whose ready report has already been
        // counted.
        EXPECT_TRUE(loopback.runUntil([&] { return ready == 1; }));
    }
};

TEST(PairingChannel, LengthsOutsideOneToOneThousandTwentyFourClose) {
    // The lengths are 0, 1025 and 65535: just outside both ends of the range, and the largest the
    // header can hold.
    for (auto header : {Bytes{0, 0}, Bytes{0x04, 0x01}, Bytes{0xFF, 0xFF}}) {
        SCOPED_TRACE(header[0] * 256 + header[1]);
        ChannelFixture fixture;
        Bytes frame = header;
        // 1100 bytes cover the whole body for 1025 but not for 65535. The last case closes only if
        // the header alone is enough to refuse the frame, without waiting for the rest.
        frame.resize(2 + 1100, 'x');
        fixture.peer->write(frame);
        EXPECT_TRUE(fixture.loopback.runUntil([&] { return fixture.closes == 1; }));
        EXPECT_TRUE(fixture.messages.empty());
        EXPECT_TRUE(fixture.peer->sawEnd(fixture.loopback));
    }
    // The upper bound itself is accepted, and the delivered message still has its two length bytes
    // in front.
    ChannelFixture full;
    auto frame = frameOf(std::string(1024, 'y'));
    full.peer->write(frame);
    EXPECT_TRUE(full.loopback.runUntil([&] { return full.messages.size() == 1; }));
    EXPECT_EQ(full.messages[0], frame);
    EXPECT_EQ(full.closes, 0);
}

TEST(PairingChannel, FramesArriveWholeAndInOrder) {
    ChannelFixture fixture;
    auto first = frameOf(R"({"t":"a"})");
    auto second = frameOf(R"({"t":"b"})");
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    // Both frames go out in one write, so the channel has to find the boundary from the length and
    // carry on with what follows it.
    fixture.peer->write(both);
    EXPECT_TRUE(fixture.loopback.runUntil([&] { return fixture.messages.size() == 2; }));
    EXPECT_EQ(fixture.messages, (std::vector<Bytes>{first, second}));

    auto split = frameOf(std::string(300, 'z'));
    // Cut inside the length, right after it, and inside the body.
    std::size_t from = 0;
    // The frame is 302 bytes long and is written as bytes 0 to 1, 1 to 2, 2 to 150 and 150 to 302.
    for (std::size_t to : {std::size_t{1}, std::size_t{2}, std::size_t{150}, split.size()}) {
        fixture.peer->write(Bytes(split.begin() + static_cast<std::ptrdiff_t>(from), split.begin() + static_cast<std::ptrdiff_t>(to)));
        // Lets each piece arrive on its own. Without this the pieces could merge and the partial
        // reads would not be exercised.
        fixture.loopback.settle();
        // The count stays at two until the final piece completes the body; a partial frame is
        // never reported.
        EXPECT_EQ(fixture.messages.size(), to == split.size() ? 3u : 2u);
        from = to;
    }
    // An assertion rather than an expectation, because the next line indexes the third message.
    ASSERT_TRUE(fixture.loopback.runUntil([&] { return fixture.messages.size() == 3; }));
    EXPECT_EQ(fixture.messages[2], split);
}

TEST(PairingChannel, APeerThatLeavesMidBodyClosesItOnce) {
    ChannelFixture fixture;
    auto frame = frameOf(std::string(100, 'q'));
    // 50 of 102 bytes: the length and 48 bytes of the body.
    fixture.peer->write(Bytes(frame.begin(), frame.begin() + 50));
    fixture.loopback.settle();
    fixture.peer->socket.close();
    EXPECT_TRUE(fixture.loopback.runUntil([&] { return fixture.closes == 1; }));
    // Gives a possible second report time to arrive before the count is checked again.
    fixture.loopback.settle();
    EXPECT_EQ(fixture.closes, 1);
    EXPECT_TRUE(fixture.messages.empty());
    // Closing a channel that the peer has already ended is allowed and reports nothing more.
    fixture.channel->close();
    EXPECT_EQ(fixture.closes, 1);
}

TEST(PairingChannel, SendCompletesOnlyWhileOpen) {
    ChannelFixture fixture;
    int completions = 0;
    auto frame = PairWire::abort(DirectPairingFailure::busy);
    fixture.channel->send(frame, [&] { ++completions; });
    // The completion does not run inside send; it needs the loop to be pumped first.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(fixture.loopback.runUntil([&] { return completions == 1; }));
    EXPECT_EQ(fixture.peer->readFrame(fixture.loopback), frame);

    // The close follows before the loop runs, so this completion is dropped, as is the one for the
    // send after closing. Callers cannot count on a completion to release something if the channel
    // may close.
    fixture.channel->send(frame, [&] { ++completions; });
    fixture.channel->close();
    fixture.channel->send(frame, [&] { ++completions; });
    fixture.loopback.settle();
    EXPECT_EQ(completions, 1);
    // A close made locally is reported through onClose as well.
    EXPECT_EQ(fixture.closes, 1);
}

TEST(PairingChannel, OnlyTheLastArmedTimeOutFires) {
    ChannelFixture fixture;
    fixture.channel->arm(5);
    // Replaces the 5-second limit and also the one set by start. The first advance passes the
    // 5-second mark without a report, and the second reaches 8.1 seconds.
    fixture.channel->arm(8);
    fixture.loopback.queue->advance(7.9);
    EXPECT_EQ(fixture.timeouts, 0);
    fixture.loopback.queue->advance(0.2);
    EXPECT_EQ(fixture.timeouts, 1);
    // The time-out reports; it neither closes nor re-arms.
    fixture.loopback.queue->advance(30);
    EXPECT_EQ(fixture.timeouts, 1);
    EXPECT_EQ(fixture.closes, 0);

    // Closing cancels a limit that is still pending, so advancing past it adds no report.
    fixture.channel->arm(1);
    fixture.channel->close();
    fixture.loopback.queue->advance(2);
    EXPECT_EQ(fixture.timeouts, 1);
}

TEST(PairingChannel, TheStartArmsTenSeconds) {
    ChannelFixture fixture;
    // Nothing is armed here, so the limit under test is the one that start sets: silent at 9.9
    // seconds, reported at 10.
    fixture.loopback.queue->advance(9.9);
    EXPECT_EQ(fixture.timeouts, 0);
    fixture.loopback.queue->advance(0.1);
    EXPECT_EQ(fixture.timeouts, 1);
}

TEST(PairingChannel, CloseInsideACallbackStopsReading) {
    ChannelFixture fixture;
    // Replaces the fixture's handler with one that closes the channel from inside its own
    // callback.
    fixture.channel->onMessage = [&](Bytes frame) {
        fixture.messages.push_back(std::move(frame));
        fixture.channel->close();
    };
    auto frame = frameOf(R"({"t":"a"})");
    Bytes two = frame;
    // The second frame is sent together with the first and may already have been received when the
    // handler closes. It must still not be delivered.
    two.insert(two.end(), frame.begin(), frame.end());
    fixture.peer->write(two);
    EXPECT_TRUE(fixture.loopback.runUntil([&] { return fixture.closes == 1; }));
    fixture.loopback.settle();
    EXPECT_EQ(fixture.messages.size(), 1u);
    EXPECT_EQ(fixture.closes, 1);

    ChannelFixture fromTimeout;
    // The channel leaves the decision to its owner, so this handler does the closing, and the peer
    // then sees the stream end.
    fromTimeout.channel->onTimeout = [&] { fromTimeout.channel->close(); };
    fromTimeout.loopback.queue->advance(10);
    EXPECT_EQ(fromTimeout.closes, 1);
    EXPECT_TRUE(fromTimeout.peer->sawEnd(fromTimeout.loopback));
}

TEST(PairingChannel, ARefusedConnectionClosesAtOnce) {
    PairingLoopback loopback;
    std::uint16_t port;
    {
        // Opens a listener just to obtain a port number. It is gone at the end of the block, so
        // the connection below finds nobody listening there.
        LoopbackListener gone(loopback);
        port = gone.port;
    }
    loopback.settle();
    auto channel = PairingChannel::make(TcpConnection::make({"127.0.0.1", port}, {}, loopback.io), loopback.queue);
    int closes = 0;
    int ready = 0;
    channel->onClose = [&] { ++closes; };
    channel->onReady = [&] { ++ready; };
    channel->start();
    EXPECT_TRUE(loopback.runUntil([&] { return closes == 1; }));
    EXPECT_EQ(ready, 0);
    // The test never advances the clock, so this shows that the close came from the refusal and
    // not from the ten-second limit.
    EXPECT_DOUBLE_EQ(loopback.queue->now(), 1000.0);
}

TEST(PairingChannel, CloseInsideOnReadyStopsBeforeReading) {
    PairingLoopback loopback;
    LoopbackListener listener(loopback);
    RawPeer peer(loopback, listener.port);
    ASSERT_TRUE(loopback.runUntil([&] { return !listener.accepted.empty(); }));
    auto channel = PairingChannel::make(listener.accepted.front(), loopback.queue);
    int closes = 0;
    int messages = 0;
    // Captures the channel by reference. A copy of the shared pointer stored in the channel's own
    // callback would keep the channel alive for good.
    channel->onReady = [&] { channel->close(); };
    channel->onClose = [&] { ++closes; };
    channel->onMessage = [&](Bytes) { ++messages; };
    // Written before start, so that a frame can already be waiting when onReady closes the
    // channel. A channel that went on to read regardless would report it.
    peer.write(frameOf(R"({"t":"a"})"));
    channel->start();
    EXPECT_TRUE(loopback.runUntil([&] { return closes == 1; }));
    loopback.settle();
    EXPECT_EQ(messages, 0);
    EXPECT_TRUE(peer.sawEnd(loopback));
}

}  // namespace
}  // namespace kavri
