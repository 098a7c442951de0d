// What both kinds of connection and listener share: receives served one at a time from one
// queue, the end of the stream, cancellation, and the accept loop. Each test runs over plain
// TCP and over TLS with a pre-shared key.

#include "tests/platform/network/connection_kinds.hpp"
#include "tests/platform/network/loopback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return {text.begin(), text.end()}; }

using testing::ConnectionKind;

// Searches the whole history, because a connection may already have moved on to a later state when
// the test looks.
bool reached(const std::vector<ConnectionState::Kind>& states, ConnectionState::Kind kind) {
    return std::find(states.begin(), states.end(), kind) != states.end();
}

// A listener on 127.0.0.1 and what it handed out and reported.
struct Server {
    std::shared_ptr<NetworkListener> listener;
    std::vector<ListenerState> states;
    std::vector<std::shared_ptr<NetworkConnection>> accepted;
    // One list for each accepted connection, at the same index as in accepted.
    std::vector<std::vector<ConnectionState::Kind>> acceptedStates;

    // Both handlers are set before start, so no state or connection can arrive unseen. They
    // capture this, and the connection handler also captures loop, so a Server must stay at its
    // address, and both must live until the last callback has run.
    Server(const ConnectionKind& kind, testing::Loopback& loop, std::uint16_t port = 0, bool takesConnections = true,
           bool reuse = false)
        : listener(kind.listen(port, loop.io, reuse)) {
        listener->setStateHandler([this](const ListenerState& state) { states.push_back(state); });
        if (takesConnections)
            listener->setNewConnectionHandler([this, &loop](std::shared_ptr<NetworkConnection> connection) {
                // The handler keeps an index, not a reference, because acceptedStates may move its
                // lists when it grows. The list is added before the connection starts, so even its
                // first state has a place to go.
                auto index = accepted.size();
                acceptedStates.emplace_back();
                connection->setStateHandler(
                    [this, index](const ConnectionState& state) { acceptedStates[index].push_back(state.kind); });
                connection->start(loop.queue);
                accepted.push_back(connection);
            });
        listener->start(loop.queue);
    }

    // Runs the loop until the listener's first report and expects that to be ready. Port 0 asks
    // the system to choose, so the real number can be known only after binding; 0 is returned if
    // there is none.
    std::uint16_t readyPort(testing::Loopback& loop) {
        EXPECT_TRUE(loop.runUntil([&] { return !states.empty(); }));
        EXPECT_EQ(states.front().kind, ListenerState::Kind::ready);
        return listener->port().value_or(0);
    }
};

// Dials at once and records its states from the start. Its handler captures this, so a Client must
// not move while callbacks can still arrive.
struct Client {
    std::shared_ptr<NetworkConnection> connection;
    std::vector<ConnectionState::Kind> states;

    Client(const ConnectionKind& kind, testing::Loopback& loop, std::uint16_t port) : connection(kind.dial(port, loop.io)) {
        connection->setStateHandler([this](const ConnectionState& state) { states.push_back(state.kind); });
        connection->start(loop.queue);
    }
};

// One client connected to one accepted connection, both ready.
struct Pair {
    // The order of these members matters: the server needs the loop, and the client needs the port
    // of a server that is already listening. They are destroyed in reverse, so the loop goes last.
    testing::Loopback loop;
    Server server;
    Client client;
    std::shared_ptr<NetworkConnection> accepted;

    // The client's initialiser calls readyPort, which runs the loop until the server is listening.
    // The body then waits for both sides, since one can be ready before the other has finished its
    // part.
    explicit Pair(const ConnectionKind& kind) : server(kind, loop), client(kind, loop, server.readyPort(loop)) {
        EXPECT_TRUE(loop.runUntil([&] {
            return reached(client.states, ConnectionState::Kind::ready) && !server.acceptedStates.empty() &&
                   reached(server.acceptedStates.front(), ConnectionState::Kind::ready);
        }));
        if (!server.accepted.empty()) accepted = server.accepted.front();
    }
    // Everything is cancelled first and the loop then runs the remaining callbacks, while the
    // server and client they point into still exist.
    ~Pair() {
        client.connection->cancel();
        if (accepted) accepted->cancel();
        server.listener->cancel();
        loop.settle();
    }
};

// What one receive completed with.
struct Received {
    Bytes data;
    // True when the stream has ended and no more bytes will follow.
    bool complete = false;
    std::optional<NetworkError> error;
};

class ConnectionTest : public ::testing::TestWithParam<ConnectionKind> {};

TEST_P(ConnectionTest, ReceivesTakeWhatTheyAskForInOrderAcrossSends) {
    Pair pair(GetParam());
    std::vector<std::string> sent;
    for (const auto& text : {"ab", "cde", "fghij"})
        pair.client.connection->send(bytes(text), [&sent, text](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            sent.push_back(text);
        });
    std::vector<Bytes> received;
    // Both receives are asked for before the loop runs again. The sends hold 2, 3 and 5 bytes: the
    // first receive takes "ab" and "cd" across two of them, the second takes the "e" left over and
    // all of "fghij".
    for (std::size_t size : {4, 6})
        pair.accepted->receive(size, size, [&](Bytes data, bool complete, std::optional<NetworkError> error) {
            EXPECT_FALSE(complete);
            EXPECT_FALSE(error);
            received.push_back(std::move(data));
        });
    ASSERT_TRUE(pair.loop.runUntil([&] { return received.size() == 2 && sent.size() == 3; }));
    EXPECT_EQ(sent, (std::vector<std::string>{"ab", "cde", "fghij"}));
    EXPECT_EQ(received, (std::vector<Bytes>{bytes("abcd"), bytes("efghij")}));
}

// A minimum below one byte reads one; a maximum below the minimum reads the minimum.
TEST_P(ConnectionTest, ReceiveBoundsAreMadeSound) {
    struct Row {
        std::size_t minimum;
        std::size_t maximum;
        std::string expected;
    };
    // Each row reads on from where the one before stopped: 1, 1, 3, 2 and 5 bytes use up all
    // twelve letters. In {3, 1} the maximum is raised to 3, giving "cde".
    const Row rows[] = {{0, 0, "a"}, {0, 1, "b"}, {3, 1, "cde"}, {2, 2, "fg"}, {1, 5, "hijkl"}};
    Pair pair(GetParam());
    bool sent = false;
    pair.client.connection->send(bytes("abcdefghijkl"), [&](std::optional<NetworkError>) { sent = true; });
    ASSERT_TRUE(pair.loop.runUntil([&] { return sent; }));
    // A completed send says only that the bytes left the client. Settling lets them reach the
    // other side, so that the {1, 5} row finds all five of its bytes and does not stop at fewer.
    pair.loop.settle();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.minimum) + " to " + std::to_string(row.maximum));
        std::optional<Received> received;
        pair.accepted->receive(row.minimum, row.maximum, [&](Bytes data, bool complete, std::optional<NetworkError> error) {
            received = Received{std::move(data), complete, error};
        });
        ASSERT_TRUE(pair.loop.runUntil([&] { return received.has_value(); }));
        EXPECT_EQ(received->data, bytes(row.expected));
        EXPECT_FALSE(received->complete);
        EXPECT_FALSE(received->error);
    }
}

// The end of the stream completes the receive under way with what arrived, and every receive
// after it at once, empty, however many are asked for and whenever.
TEST_P(ConnectionTest, TheEndOfTheStreamCompletesWithWhatArrivedAndThenEmpty) {
    Pair pair(GetParam());
    bool sent = false;
    pair.client.connection->send(bytes("xyz"), [&](std::optional<NetworkError>) { sent = true; });
    ASSERT_TRUE(pair.loop.runUntil([&] { return sent; }));
    std::vector<Received> received;
    auto record = [&](Bytes data, bool complete, std::optional<NetworkError> error) {
        received.push_back({std::move(data), complete, error});
    };
    // Only three bytes have arrived, so the first receive waits for two more. The next two would
    // be content with a single byte, yet they must stay behind it.
    pair.accepted->receive(5, 5, record);
    pair.accepted->receive(1, 1, record);
    pair.accepted->receive(1, 65536, record);
    pair.loop.settle();
    // Still empty after settling: no later receive has overtaken the first and taken "xyz".
    EXPECT_TRUE(received.empty());
    // Ends the stream from the far side, which releases all three receives in turn.
    pair.client.connection->cancel();
    ASSERT_TRUE(pair.loop.runUntil([&] { return received.size() == 3; }));
    // Asked for when the end is already known, to show that a receive doesn't wait for bytes that
    // can't come.
    pair.accepted->receive(4, 4, record);
    ASSERT_TRUE(pair.loop.runUntil([&] { return received.size() == 4; }));
    for (std::size_t index = 0; index < received.size(); ++index) {
        SCOPED_TRACE(index);
        // The end delivers the short "xyz" to the receive that was under way, although it asked
        // for five bytes, and counts as completion, not as an error.
        EXPECT_EQ(received[index].data, index == 0 ? bytes("xyz") : Bytes{});
        EXPECT_TRUE(received[index].complete);
        EXPECT_FALSE(received[index].error);
    }
    EXPECT_EQ(pair.client.states.back(), ConnectionState::Kind::cancelled);
}

// Cancel ends the receive under way and those waiting behind it with an error, and work asked
// for afterwards as well; the cancelled state arrives once.
TEST_P(ConnectionTest, CancelEndsPendingAndLaterWorkWithAnError) {
    Pair pair(GetParam());
    std::vector<Received> received;
    auto record = [&](Bytes data, bool complete, std::optional<NetworkError> error) {
        received.push_back({std::move(data), complete, error});
    };
    // Ten bytes never come, so this receive stays under way and the next one waits in the queue
    // when cancel strikes.
    pair.accepted->receive(10, 10, record);
    pair.accepted->receive(1, 1, record);
    pair.loop.settle();
    pair.accepted->cancel();
    // A second cancel must change nothing; the count of cancelled states below would show a
    // repeated report.
    pair.accepted->cancel();
    // This receive and the send below are asked of a connection that is already cancelled, and
    // their handlers must still be called.
    pair.accepted->receive(1, 1, record);
    std::optional<NetworkError> sendError;
    pair.accepted->send(bytes("late"), [&](std::optional<NetworkError> error) { sendError = error; });
    ASSERT_TRUE(pair.loop.runUntil([&] { return received.size() == 3 && sendError; }));
    // Gives a second cancelled state the time to turn up before the states are counted.
    pair.loop.settle();
    for (std::size_t index = 0; index < received.size(); ++index) {
        SCOPED_TRACE(index);
        // Unlike the end of a stream, a cancelled receive is not complete and carries an error.
        EXPECT_TRUE(received[index].data.empty());
        EXPECT_FALSE(received[index].complete);
        ASSERT_TRUE(received[index].error);
        EXPECT_EQ(received[index].error->code(), NetworkError::cancelled().code());
    }
    EXPECT_EQ(sendError->code(), NetworkError::cancelled().code());
    const auto& states = pair.server.acceptedStates.front();
    EXPECT_EQ(std::count(states.begin(), states.end(), ConnectionState::Kind::cancelled), 1);
    EXPECT_EQ(states.back(), ConnectionState::Kind::cancelled);
}

TEST_P(ConnectionTest, ARefusedDialFails) {
    testing::Loopback loop;
    std::uint16_t port = 0;
    {
        // Listening and then closing yields a port number on which nothing listens any more.
        Server gone(GetParam(), loop);
        port = gone.readyPort(loop);
        gone.listener->cancel();
        // The listener must really have let go of its socket before the dial, or the client might
        // still get through.
        loop.settle();
    }
    Client client(GetParam(), loop, port);
    ASSERT_TRUE(loop.runUntil([&] { return reached(client.states, ConnectionState::Kind::failed); }));
    EXPECT_FALSE(reached(client.states, ConnectionState::Kind::ready));
}

TEST_P(ConnectionTest, MessageLargerThanTheSocketBuffersArrivesWhole) {
    Pair pair(GetParam());
    // Far more than loopback buffers hold, so the write stops and resumes many times.
    Bytes message(24 << 20);
    // The second term changes every 65536 bytes, so blocks that are swapped, lost or repeated
    // don't compare equal by chance.
    for (std::size_t index = 0; index < message.size(); ++index)
        message[index] = static_cast<std::uint8_t>(index * 7 + index / 65536);
    bool sent = false;
    pair.client.connection->send(message, [&](std::optional<NetworkError> error) {
        EXPECT_FALSE(error);
        sent = true;
    });
    // Nobody is receiving yet, so the client fills what the socket buffers take and has to wait
    // with the rest. The receive below then has to set the stalled write going again.
    pair.loop.settle();
    std::optional<Bytes> received;
    pair.accepted->receive(message.size(), message.size(), [&](Bytes data, bool, std::optional<NetworkError> error) {
        EXPECT_FALSE(error);
        received = std::move(data);
    });
    ASSERT_TRUE(pair.loop.runUntil([&] { return sent && received; }));
    EXPECT_TRUE(*received == message);
}

// Messages of a head and a body around the TLS record size arrive whole and in order, each
// read into the storage of the buffer the previous receive handed back.
TEST_P(ConnectionTest, HeadAndBodyArriveAsOneMessageIntoTheReceiversBuffer) {
    Pair pair(GetParam());
    struct Row {
        std::size_t head;
        std::size_t body;
    };
    // A TLS record holds at most 16384 bytes of plaintext. With a head of 24, bodies of 16359,
    // 16360 and 16361 end one byte short of a full record, exactly on it and one byte past it;
    // 32744 and 32745 do the same for two records. Rows with a 0 leave out the head or the body.
    const Row rows[] = {{24, 1},    {24, 16359}, {24, 16360}, {24, 16361}, {24, 16384}, {24, 40000},
                        {0, 16385}, {24, 0},     {3, 5},      {24, 32744}, {24, 32745}, {0, 1}};
    std::vector<Bytes> expected;
    int sent = 0;
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        Bytes head(rows[index].head), body(rows[index].body);
        for (std::size_t at = 0; at < head.size(); ++at) head[at] = static_cast<std::uint8_t>(0xA0 + index + at);
        for (std::size_t at = 0; at < body.size(); ++at) body[at] = static_cast<std::uint8_t>(index * 31 + at * 7);
        // The expected message is copied here because head and body are moved into the send below.
        expected.push_back(head);
        expected.back().insert(expected.back().end(), body.begin(), body.end());
        pair.client.connection->send(std::move(head), std::move(body), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            ++sent;
        });
    }
    Bytes buffer;
    // The longest message is 24 + 40000 bytes, so this capacity holds every row and no receive has
    // a reason to allocate again.
    buffer.reserve(65536);
    // Moving a vector hands over its allocation, so this address must come back from each receive
    // if the storage is really reused.
    const auto* storage = buffer.data();
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        SCOPED_TRACE(index);
        bool done = false;
        auto length = expected[index].size();
        pair.accepted->receive(length, length, std::move(buffer), [&](Bytes data, bool, std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            // Hands the storage on to the next round; buffer was emptied by the move into the
            // receive.
            buffer = std::move(data);
            done = true;
        });
        ASSERT_TRUE(pair.loop.runUntil([&] { return done; }));
        EXPECT_TRUE(buffer == expected[index]);
        EXPECT_EQ(buffer.data(), storage);
    }
    // The last send may be confirmed later than its bytes are received, and its handler refers to
    // locals of this test.
    EXPECT_TRUE(pair.loop.runUntil([&] { return sent == static_cast<int>(std::size(rows)); }));
}

// Messages that all arrived before anyone asked for them are served one receive at a time,
// whatever storage its buffer brings.
TEST_P(ConnectionTest, MessagesThatArrivedTogetherAreServedOneReceiveAtATime) {
    Pair pair(GetParam());
    std::vector<Bytes> messages;
    int sent = 0;
    for (std::size_t index = 0; index < 40; ++index) {
        // Spreads the lengths between 1 and 5000 bytes: index 0 gives 1, index 1 gives 998, and
        // index 6 gives 1 + 5982 % 5000 = 983.
        Bytes message(1 + index * 997 % 5000);
        for (std::size_t at = 0; at < message.size(); ++at) message[at] = static_cast<std::uint8_t>(index + at * 13);
        messages.push_back(message);
        pair.client.connection->send(std::move(message), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            ++sent;
        });
    }
    ASSERT_TRUE(pair.loop.runUntil([&] { return sent == static_cast<int>(messages.size()); }));
    // All forty messages should be waiting at the receiver before the first receive, so that one
    // read from the socket may bring in several and the surplus has to be kept for later receives.
    pair.loop.settle();
    struct Storage {
        const char* name;
        Bytes buffer;
    };
    // The 9000 bytes exceed the longest message, so a receive has to cut the buffer down, and 0xEE
    // bytes left in the result would fail the comparison.
    const Storage storages[] = {{"none", {}},
                                {"larger than the message, stale bytes", Bytes(9000, 0xEE)},
                                {"smaller than the message", Bytes(3, 0xEE)}};
    for (std::size_t index = 0; index < messages.size(); ++index) {
        // Takes the three kinds of storage in turn. The array is const, so a receive can't use up
        // a row that later messages need.
        const auto& storage = storages[index % std::size(storages)];
        SCOPED_TRACE(std::to_string(index) + " " + storage.name);
        std::optional<Bytes> received;
        auto length = messages[index].size();
        pair.accepted->receive(length, length, storage.buffer, [&](Bytes data, bool, std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            received = std::move(data);
        });
        ASSERT_TRUE(pair.loop.runUntil([&] { return received.has_value(); }));
        EXPECT_TRUE(*received == messages[index]);
    }
}

// Messages large enough to span many records and the socket's buffers, each read into the
// buffer of a row: the one the previous receive handed back, none, or one with stale bytes,
// smaller or larger than the message. Each arrives whole and alone, and a buffer large enough
// keeps its storage.
TEST_P(ConnectionTest, LargeMessagesFillReusedBuffersExactly) {
    Pair pair(GetParam());
    enum class Storage { handedBack, none, smallerStale, largerStale };
    struct Row {
        std::size_t size;
        Storage storage;
    };
    // The sizes sit around multiples of 65536 and 16384 and change from large to small and back,
    // so a buffer that is handed back is sometimes too large and sometimes too small for the next
    // message.
    const Row rows[] = {{65535, Storage::none},
                        {65536, Storage::handedBack},
                        {65537, Storage::handedBack},
                        {1 << 20, Storage::largerStale},
                        {(1 << 20) + 4097, Storage::handedBack},
                        {300001, Storage::smallerStale},
                        {16384 * 5 + 1, Storage::handedBack},
                        {70000, Storage::largerStale},
                        {65536 + 4095, Storage::none},
                        {2 << 20, Storage::handedBack}};
    std::vector<Bytes> messages;
    int sent = 0;
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        Bytes message(rows[index].size);
        for (std::size_t at = 0; at < message.size(); ++at)
            message[at] = static_cast<std::uint8_t>(index * 29 + at * 11 + at / 4096);
        // Kept for the comparison, since the original is moved into the send.
        messages.push_back(message);
        pair.client.connection->send(std::move(message), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            ++sent;
        });
    }
    Bytes handedBack;
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        SCOPED_TRACE(index);
        Bytes buffer;
        switch (rows[index].storage) {
        case Storage::handedBack:
            // In the first round there is nothing to hand back yet, but that row uses
            // Storage::none.
            buffer = std::move(handedBack);
            break;
        case Storage::none:
            break;
        case Storage::smallerStale:
            // For 300001 bytes this gives 100000 stale ones, so the receive has to replace both
            // the content and the storage.
            buffer.assign(rows[index].size / 3, 0xEE);
            break;
        case Storage::largerStale:
            buffer.assign(rows[index].size + 12345, 0xEE);
            break;
        }
        // Capacity decides, not size. The 1 << 20 row brings 1060921 bytes, and once handed back
        // that storage also holds the next message of 1052673, which must then arrive at the same
        // address.
        bool keeps = buffer.capacity() >= rows[index].size;
        // Read before the buffer is moved away; afterwards its data pointer would no longer say
        // anything about the storage.
        const auto* storage = buffer.data();
        std::optional<Bytes> received;
        auto length = messages[index].size();
        pair.accepted->receive(length, length, std::move(buffer), [&](Bytes data, bool, std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            received = std::move(data);
        });
        ASSERT_TRUE(pair.loop.runUntil([&] { return received.has_value(); }));
        // Checked first and fatal, so that a stale tail or a short message is reported by its
        // length.
        ASSERT_EQ(received->size(), messages[index].size());
        EXPECT_TRUE(*received == messages[index]);
        if (keeps) {
            EXPECT_EQ(received->data(), storage);
        }
        handedBack = std::move(*received);
    }
    EXPECT_TRUE(pair.loop.runUntil([&] { return sent == static_cast<int>(std::size(rows)); }));
}

TEST_P(ConnectionTest, WritingToAClosedPeerFailsTheSendWithoutKillingTheProcess) {
    Pair pair(GetParam());
    pair.accepted->cancel();
    // Confirms the cancel on the accepted side only. The client may learn of it no earlier than
    // its next write.
    ASSERT_TRUE(pair.loop.runUntil([&] { return reached(pair.server.acceptedStates.front(), ConnectionState::Kind::cancelled); }));
    // Writes into a reset socket raise SIGPIPE unless the connection suppresses it.
    std::optional<NetworkError> failure;
    // The first send can still succeed, because the system may accept bytes before the peer's
    // reset arrives. Each success therefore starts another send of 1 MiB until one fails. The
    // inner handler refers to this function object by reference, so it has to outlive the loop run
    // below.
    std::function<void()> sendUntilFailure = [&] {
        pair.client.connection->send(Bytes(1 << 20, 1), [&](std::optional<NetworkError> error) {
            if (error)
                failure = error;
            else
                sendUntilFailure();
        });
    };
    sendUntilFailure();
    ASSERT_TRUE(pair.loop.runUntil([&] { return failure.has_value(); }));
    // The failure must carry the socket's own error, over TLS as well as over TCP.
    EXPECT_EQ(failure->domain(), NetworkError::Domain::posix);
}

// A connection cancelled before it started reports nothing and never dials; what is asked of
// it afterwards ends with the cancellation error.
TEST_P(ConnectionTest, CancelBeforeStartReportsNothing) {
    testing::Loopback loop;
    Server server(GetParam(), loop);
    // The port has a working listener behind it, so a dial that did go out would show up in
    // server.accepted.
    auto connection = GetParam().dial(server.readyPort(loop), loop.io);
    std::vector<ConnectionState::Kind> states;
    connection->setStateHandler([&](const ConnectionState& state) { states.push_back(state.kind); });
    connection->cancel();
    // Starting after the cancel must not revive the connection.
    connection->start(loop.queue);
    std::optional<Received> received;
    connection->receive(1, 1, [&](Bytes data, bool complete, std::optional<NetworkError> error) {
        received = Received{std::move(data), complete, error};
    });
    ASSERT_TRUE(loop.runUntil([&] { return received.has_value(); }));
    // Leaves time for a stray dial or state report before the two lists are expected to be empty.
    loop.settle();
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(server.accepted.empty());
    ASSERT_TRUE(received->error);
    EXPECT_EQ(received->error->code(), NetworkError::cancelled().code());
    server.listener->cancel();
    loop.settle();
}

class ListenerTest : public ::testing::TestWithParam<ConnectionKind> {};

// The accept loop goes on after each connection: every client is handed over, in turn.
TEST_P(ListenerTest, EveryConnectionIsHandedOver) {
    testing::Loopback loop;
    Server server(GetParam(), loop);
    auto port = server.readyPort(loop);
    std::vector<std::unique_ptr<Client>> clients;
    // Each client sits behind a unique_ptr because its state handler points to it, and growing the
    // vector would otherwise move it.
    for (int index = 0; index < 3; ++index) clients.push_back(std::make_unique<Client>(GetParam(), loop, port));
    ASSERT_TRUE(loop.runUntil([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& client) { return reached(client->states, ConnectionState::Kind::ready); });
    }));
    ASSERT_EQ(server.accepted.size(), 3u);
    for (std::size_t index = 0; index < server.accepted.size(); ++index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(server.accepted[index]->remoteEndpoint());
        EXPECT_EQ(server.accepted[index]->remoteEndpoint()->host, "127.0.0.1");
    }
    // Both ends and the listener are cancelled before settling, so the last callbacks run while
    // the clients and the server still exist.
    for (auto& client : clients) client->connection->cancel();
    for (auto& connection : server.accepted) connection->cancel();
    server.listener->cancel();
    loop.settle();
}

TEST_P(ListenerTest, WithoutAConnectionHandlerAConnectionIsClosedAtOnce) {
    testing::Loopback loop;
    // The false keeps the Server from setting a connection handler.
    Server server(GetParam(), loop, 0, false);
    Client client(GetParam(), loop, server.readyPort(loop));
    // Over TLS the handshake fails; over plain TCP the stream ends.
    std::optional<Received> received;
    client.connection->receive(1, 1, [&](Bytes data, bool complete, std::optional<NetworkError> error) {
        received = Received{std::move(data), complete, error};
    });
    // Either outcome ends the wait: the client reports failed, or its receive completes. The
    // checks below apply only to the second.
    ASSERT_TRUE(loop.runUntil([&] { return reached(client.states, ConnectionState::Kind::failed) || received; }));
    if (received) {
        EXPECT_TRUE(received->complete);
        EXPECT_TRUE(received->data.empty());
    }
    client.connection->cancel();
    server.listener->cancel();
    loop.settle();
}

TEST_P(ListenerTest, BindFailureArrivesAsFailedState) {
    testing::Loopback loop;
    Server first(GetParam(), loop);
    auto port = first.readyPort(loop);
    ASSERT_NE(port, 0);
    // Asks for the port that the first listener still holds, without reuse. Binding happens after
    // start, so the failure comes through the state handler.
    Server second(GetParam(), loop, port);
    ASSERT_TRUE(loop.runUntil([&] { return !second.states.empty(); }));
    EXPECT_EQ(second.states.front().kind, ListenerState::Kind::failed);
    EXPECT_TRUE(second.states.front().error);
    EXPECT_FALSE(second.listener->port());
    // Cancelled twice, yet the first listener may report only two states in all: ready, then
    // cancelled. The count is checked again after settling to catch a late repeat.
    first.listener->cancel();
    first.listener->cancel();
    ASSERT_TRUE(loop.runUntil([&] { return first.states.size() == 2; }));
    loop.settle();
    EXPECT_EQ(first.states.size(), 2u);
    EXPECT_EQ(first.states.back().kind, ListenerState::Kind::cancelled);
}

// A listener cancelled before it started reports nothing and never listens.
TEST_P(ListenerTest, CancelBeforeStartReportsNothing) {
    testing::Loopback loop;
    auto listener = GetParam().listen(0, loop.io, false);
    std::vector<ListenerState> states;
    listener->setStateHandler([&](const ListenerState& state) { states.push_back(state); });
    listener->cancel();
    // The port request of 0 could not fail for want of a free number, so silence here comes from
    // the earlier cancel.
    listener->start(loop.queue);
    loop.settle();
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(listener->port());
}

// Start takes one queue once: without one it does nothing, and a second start neither binds
// again nor reports again.
TEST_P(ListenerTest, StartsOnceAndOnlyWithAQueue) {
    testing::Loopback loop;
    auto listener = GetParam().listen(0, loop.io, false);
    std::vector<ListenerState::Kind> states;
    listener->setStateHandler([&](const ListenerState& state) { states.push_back(state.kind); });
    // A null queue must not use up the one permitted start, which the next call with a real queue
    // then performs.
    listener->start(nullptr);
    loop.settle();
    EXPECT_TRUE(states.empty());
    listener->start(loop.queue);
    listener->start(loop.queue);
    ASSERT_TRUE(loop.runUntil([&] { return !states.empty(); }));
    loop.settle();
    // Comparing the whole list also catches a second ready, which the settle above gave time to
    // arrive.
    EXPECT_EQ(states, (std::vector<ListenerState::Kind>{ListenerState::Kind::ready}));
    ASSERT_TRUE(listener->port());
    listener->cancel();
    loop.settle();
}

// A port whose last connection is still winding down on this side takes a new listener only
// when both listeners reuse the local endpoint. Over plain TCP only: over TLS the other side's
// close alert meets a closed socket, which resets the connection instead of letting it wait.
TEST(Listener, APortStillWindingDownIsReusedOnlyWhenAsked) {
    // The first entry of the table is plain TCP; this test depends on that order.
    const auto& tcp = testing::connectionKinds[0];
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "reused" : "not reused");
        testing::Loopback loop;
        std::uint16_t port = 0;
        {
            Server first(tcp, loop, 0, true, reuse);
            port = first.readyPort(loop);
            Client client(tcp, loop, port);
            ASSERT_TRUE(loop.runUntil([&] {
                return !first.acceptedStates.empty() && reached(first.acceptedStates.front(), ConnectionState::Kind::ready) &&
                       reached(client.states, ConnectionState::Kind::ready);
            }));
            // The accepted side closes first, so its end of the connection waits on the port.
            first.accepted.front()->cancel();
            // Lets the first close reach the client before the client closes too. Without this
            // pause the two closes could cross, and it would be less certain which side is left
            // waiting.
            loop.settle();
            client.connection->cancel();
            first.listener->cancel();
            loop.settle();
        }
        // Binds the same port again while the old connection still lingers, which fails in the
        // round without reuse and succeeds in the round with it.
        Server second(tcp, loop, port, true, reuse);
        ASSERT_TRUE(loop.runUntil([&] { return !second.states.empty(); }));
        EXPECT_EQ(second.states.front().kind, reuse ? ListenerState::Kind::ready : ListenerState::Kind::failed);
        second.listener->cancel();
        loop.settle();
    }
}

// Ends up in the test's name, for which GoogleTest demands unique names of letters, digits and
// underscores.
std::string kindName(const ::testing::TestParamInfo<ConnectionKind>& info) { return info.param.name; }

// TEST_P bodies run only through an instantiation; a kind added to connectionKinds joins both
// suites without further change.
INSTANTIATE_TEST_SUITE_P(BothKinds, ConnectionTest, ::testing::ValuesIn(testing::connectionKinds), kindName);
INSTANTIATE_TEST_SUITE_P(BothKinds, ListenerTest, ::testing::ValuesIn(testing::connectionKinds), kindName);

}  // namespace
}  // namespace kavri
