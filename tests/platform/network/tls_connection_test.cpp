#include "platform/network/network_connection.hpp"
#include "platform/network/network_listener.hpp"
#include "platform/network/tls_context.hpp"
#include "tests/platform/network/loopback.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>

namespace kavri {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

NetworkParameters parameters(std::vector<PreSharedKey> keys, std::uint16_t suite,
                             std::vector<std::string> protocols = {"trelmox/1"}) {
    NetworkParameters result;
    result.tls.preSharedKeys = std::move(keys);
    result.tls.cipherSuites = {suite};
    result.tls.applicationProtocols = std::move(protocols);
    result.tcp.noDelay = true;
    result.allowLocalEndpointReuse = true;
    return result;
}

PreSharedKey key(char fill, const std::string& identity) {
    return {std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(fill)), bytes(identity)};
}

// A listener on 127.0.0.1 and what it handed out and reported.
struct Server {
    std::shared_ptr<NetworkListener> listener;
    std::vector<std::shared_ptr<NetworkConnection>> accepted;
    std::vector<ListenerState> states;
    std::vector<ConnectionState> connectionStates;

    Server(testing::Loopback& loop, NetworkParameters serverParameters, std::uint16_t port = 0) {
        serverParameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", port};
        listener = NetworkListener::make(serverParameters, 0, loop.io);
        listener->setStateHandler([this](const ListenerState& state) { states.push_back(state); });
        listener->setNewConnectionHandler([this, &loop](std::shared_ptr<NetworkConnection> connection) {
            connection->setStateHandler([this](const ConnectionState& state) { connectionStates.push_back(state); });
            connection->start(loop.queue);
            accepted.push_back(connection);
        });
        listener->start(loop.queue);
    }

    bool reached(ConnectionState::Kind kind) const {
        for (const auto& state : connectionStates)
            if (state.kind == kind) return true;
        return false;
    }
};

struct Client {
    std::shared_ptr<NetworkConnection> connection;
    std::vector<ConnectionState> states;

    Client(testing::Loopback& loop, std::uint16_t port, const NetworkParameters& clientParameters) {
        connection = NetworkConnection::make({"127.0.0.1", port}, clientParameters, loop.io);
        connection->setStateHandler([this](const ConnectionState& state) { states.push_back(state); });
        connection->start(loop.queue);
    }

    bool reached(ConnectionState::Kind kind) const {
        for (const auto& state : states)
            if (state.kind == kind) return true;
        return false;
    }
};

std::uint16_t readyPort(testing::Loopback& loop, Server& server) {
    EXPECT_TRUE(loop.runUntil([&] { return !server.states.empty(); }));
    EXPECT_EQ(server.states.front().kind, ListenerState::Kind::ready);
    return server.listener->port().value_or(0);
}

TEST(TlsConnection, BothSuitesHandshakeAndReportWhatWasNegotiated) {
    for (std::uint16_t suite : {std::uint16_t{0x00A8}, std::uint16_t{0xCCAC}}) {
        SCOPED_TRACE(suite);
        testing::Loopback loop;
        Server server(loop, parameters({key('a', "first"), key('b', "second")}, suite));
        auto port = readyPort(loop, server);
        Client client(loop, port, parameters({key('b', "second")}, suite));
        ASSERT_TRUE(loop.runUntil([&] { return client.reached(ConnectionState::Kind::ready) &&
                                               server.reached(ConnectionState::Kind::ready); }));
        EXPECT_EQ(client.states.front().kind, ConnectionState::Kind::preparing);
        for (const auto& connection : {client.connection, server.accepted.front()}) {
            auto metadata = connection->tlsMetadata();
            ASSERT_TRUE(metadata);
            EXPECT_EQ(metadata->applicationProtocol, "trelmox/1");
            EXPECT_EQ(metadata->cipherSuite, suite);
            EXPECT_EQ(metadata->protocolVersion, 0x0303);
        }
        auto remote = server.accepted.front()->remoteEndpoint();
        ASSERT_TRUE(remote);
        EXPECT_EQ(remote->host, "127.0.0.1");
        EXPECT_EQ(client.connection->remoteEndpoint(), (NetworkEndpoint{"127.0.0.1", port}));

        // Exact-length receive on one side, ordered whole-message sends on the other.
        std::vector<std::uint8_t> received;
        bool receivedDone = false;
        server.accepted.front()->receive(11, 11, [&](std::vector<std::uint8_t> data, bool complete,
                                                     std::optional<NetworkError> error) {
            EXPECT_FALSE(complete);
            EXPECT_FALSE(error);
            received = std::move(data);
            receivedDone = true;
        });
        std::vector<int> sent;
        client.connection->send(bytes("hello "), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            sent.push_back(1);
        });
        client.connection->send(bytes("world"), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            sent.push_back(2);
        });
        ASSERT_TRUE(loop.runUntil([&] { return receivedDone && sent.size() == 2; }));
        EXPECT_EQ(received, bytes("hello world"));
        EXPECT_EQ(sent, (std::vector<int>{1, 2}));
        client.connection->cancel();
        server.accepted.front()->cancel();
        server.listener->cancel();
        loop.settle();
    }
}

// A plain blocking OpenSSL client on its own thread, to see how the server ended the stream.
struct BlockingClient {
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    int readResult = 0;
    int sslError = 0;
    std::thread thread;

    BlockingClient(std::uint16_t port, const NetworkParameters& clientParameters) {
        thread = std::thread([this, port, context = TlsContext::make(clientParameters.tls, TlsContext::Role::client)] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            SSL* ssl = SSL_new(context->ssl().native_handle());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && SSL_set_fd(ssl, fd) == 1 &&
                SSL_connect(ssl) == 1) {
                ready = true;
                char byte = 0;
                ERR_clear_error();
                readResult = SSL_read(ssl, &byte, 1);
                sslError = SSL_get_error(ssl, readResult);
            }
            SSL_free(ssl);
            ::close(fd);
            done = true;
        });
    }
    ~BlockingClient() {
        if (thread.joinable()) thread.join();
    }
};

// The other side reads a close alert, not an unexpected end of the stream.
TEST(TlsConnection, CancelSendsACloseAlertFirst) {
    for (std::uint16_t suite : {std::uint16_t{0x00A8}, std::uint16_t{0xCCAC}}) {
        SCOPED_TRACE(suite);
        testing::Loopback loop;
        Server server(loop, parameters({key('a', "first")}, suite));
        auto port = readyPort(loop, server);
        BlockingClient client(port, parameters({key('a', "first")}, suite));
        ASSERT_TRUE(loop.runUntil([&] { return server.reached(ConnectionState::Kind::ready) && client.ready; }));
        server.accepted.front()->cancel();
        ASSERT_TRUE(loop.runUntil([&] { return client.done.load(); }));
        client.thread.join();
        EXPECT_EQ(client.readResult, 0);
        EXPECT_EQ(client.sslError, SSL_ERROR_ZERO_RETURN);
        server.listener->cancel();
        loop.settle();
    }
}

TEST(TlsConnection, WrongKeyOrUnknownIdentityFailsTheHandshake) {
    struct Row {
        const char* name;
        PreSharedKey offered;
    };
    for (const auto& row : {Row{"wrong key under a known identity", key('x', "first")},
                            Row{"unknown identity", key('a', "stranger")}}) {
        SCOPED_TRACE(row.name);
        testing::Loopback loop;
        Server server(loop, parameters({key('a', "first")}, 0x00A8));
        auto port = readyPort(loop, server);
        Client client(loop, port, parameters({row.offered}, 0x00A8));
        ASSERT_TRUE(loop.runUntil([&] { return client.reached(ConnectionState::Kind::failed) &&
                                               server.reached(ConnectionState::Kind::failed); }));
        EXPECT_FALSE(client.reached(ConnectionState::Kind::ready));
        EXPECT_FALSE(server.reached(ConnectionState::Kind::ready));
        EXPECT_FALSE(client.connection->tlsMetadata());
        for (const auto& state : client.states)
            if (state.kind == ConnectionState::Kind::failed) {
                EXPECT_TRUE(state.error);
            }
        server.listener->cancel();
        loop.settle();
    }
}

TEST(TlsConnection, MismatchedSuiteOrProtocolFails) {
    struct Row {
        const char* name;
        NetworkParameters client;
    };
    for (const auto& row : {Row{"other suite", parameters({key('a', "first")}, 0xCCAC)},
                            Row{"other protocol", parameters({key('a', "first")}, 0x00A8, {"other/1"})}}) {
        SCOPED_TRACE(row.name);
        testing::Loopback loop;
        Server server(loop, parameters({key('a', "first")}, 0x00A8));
        auto port = readyPort(loop, server);
        Client client(loop, port, row.client);
        ASSERT_TRUE(loop.runUntil([&] { return client.reached(ConnectionState::Kind::failed); }));
        EXPECT_FALSE(client.reached(ConnectionState::Kind::ready));
        server.listener->cancel();
        loop.settle();
    }
}

TEST(TlsConnection, StreamEndDeliversWhatArrivedWithTheCompleteFlag) {
    testing::Loopback loop;
    Server server(loop, parameters({key('a', "first")}, 0x00A8));
    auto port = readyPort(loop, server);
    Client client(loop, port, parameters({key('a', "first")}, 0x00A8));
    ASSERT_TRUE(loop.runUntil([&] { return server.reached(ConnectionState::Kind::ready); }));
    bool sent = false;
    client.connection->send(bytes("0123456789"), [&](std::optional<NetworkError>) { sent = true; });
    ASSERT_TRUE(loop.runUntil([&] { return sent; }));
    client.connection->cancel();

    auto connection = server.accepted.front();
    std::optional<std::pair<std::vector<std::uint8_t>, bool>> first, second;
    connection->receive(24, 24, [&](std::vector<std::uint8_t> data, bool complete, std::optional<NetworkError> error) {
        EXPECT_FALSE(error);
        first.emplace(std::move(data), complete);
    });
    connection->receive(1, 65536, [&](std::vector<std::uint8_t> data, bool complete, std::optional<NetworkError> error) {
        EXPECT_FALSE(error);
        second.emplace(std::move(data), complete);
    });
    ASSERT_TRUE(loop.runUntil([&] { return first && second; }));
    EXPECT_EQ(first->first, bytes("0123456789"));
    EXPECT_TRUE(first->second);
    EXPECT_TRUE(second->first.empty());
    EXPECT_TRUE(second->second);
    server.listener->cancel();
    loop.settle();
}

TEST(TlsConnection, CancelEndsPendingWorkAndReportsCancelledOnce) {
    testing::Loopback loop;
    Server server(loop, parameters({key('a', "first")}, 0x00A8));
    auto port = readyPort(loop, server);
    Client client(loop, port, parameters({key('a', "first")}, 0x00A8));
    ASSERT_TRUE(loop.runUntil([&] { return client.reached(ConnectionState::Kind::ready); }));
    std::optional<NetworkError> receiveError;
    bool receiveDone = false;
    client.connection->receive(24, 24, [&](std::vector<std::uint8_t>, bool, std::optional<NetworkError> error) {
        receiveError = error;
        receiveDone = true;
    });
    loop.settle();
    client.connection->cancel();
    client.connection->cancel();
    ASSERT_TRUE(loop.runUntil([&] { return receiveDone && client.reached(ConnectionState::Kind::cancelled); }));
    EXPECT_TRUE(receiveError);
    loop.settle();
    int cancelled = 0;
    for (const auto& state : client.states) cancelled += state.kind == ConnectionState::Kind::cancelled;
    EXPECT_EQ(cancelled, 1);

    std::optional<NetworkError> sendError;
    client.connection->send(bytes("late"), [&](std::optional<NetworkError> error) { sendError = error; });
    ASSERT_TRUE(loop.runUntil([&] { return sendError.has_value(); }));
    server.listener->cancel();
    loop.settle();
}

TEST(TlsConnection, MessageLargerThanTheSocketBuffersArrivesWhole) {
    testing::Loopback loop;
    Server server(loop, parameters({key('a', "first")}, 0x00A8));
    auto port = readyPort(loop, server);
    Client client(loop, port, parameters({key('a', "first")}, 0x00A8));
    ASSERT_TRUE(loop.runUntil([&] { return server.reached(ConnectionState::Kind::ready) &&
                                           client.reached(ConnectionState::Kind::ready); }));
    // Far more than loopback buffers hold, so the write stops and resumes many times.
    std::vector<std::uint8_t> message(24 << 20);
    for (std::size_t index = 0; index < message.size(); ++index)
        message[index] = static_cast<std::uint8_t>(index * 7 + index / 65536);
    bool sent = false;
    client.connection->send(message, [&](std::optional<NetworkError> error) {
        EXPECT_FALSE(error);
        sent = true;
    });
    loop.settle();
    std::optional<std::vector<std::uint8_t>> received;
    server.accepted.front()->receive(message.size(), message.size(),
                                     [&](std::vector<std::uint8_t> data, bool, std::optional<NetworkError> error) {
                                         EXPECT_FALSE(error);
                                         received = std::move(data);
                                     });
    ASSERT_TRUE(loop.runUntil([&] { return sent && received; }));
    EXPECT_TRUE(*received == message);
    client.connection->cancel();
    server.listener->cancel();
    loop.settle();
}

// Messages of a head and a body around the record size arrive whole and in order, each read
// into the storage of the buffer the previous receive handed back.
TEST(TlsConnection, HeadAndBodyArriveAsOneMessageIntoTheReceiversBuffer) {
    testing::Loopback loop;
    Server server(loop, parameters({key('a', "first")}, 0x00A8));
    auto port = readyPort(loop, server);
    Client client(loop, port, parameters({key('a', "first")}, 0x00A8));
    ASSERT_TRUE(loop.runUntil([&] { return server.reached(ConnectionState::Kind::ready) &&
                                           client.reached(ConnectionState::Kind::ready); }));
    struct Row {
        std::size_t head;
        std::size_t body;
    };
    const Row rows[] = {{24, 1},     {24, 16359}, {24, 16360}, {24, 16361}, {24, 16384}, {24, 40000},
                        {0, 16385},  {24, 0},     {3, 5},      {24, 32744}, {24, 32745}, {0, 1}};
    std::vector<std::vector<std::uint8_t>> expected;
    int sent = 0;
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        std::vector<std::uint8_t> head(rows[index].head), body(rows[index].body);
        for (std::size_t at = 0; at < head.size(); ++at) head[at] = static_cast<std::uint8_t>(0xA0 + index + at);
        for (std::size_t at = 0; at < body.size(); ++at) body[at] = static_cast<std::uint8_t>(index * 31 + at * 7);
        expected.push_back(head);
        expected.back().insert(expected.back().end(), body.begin(), body.end());
        client.connection->send(std::move(head), std::move(body), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            ++sent;
        });
    }
    std::vector<std::uint8_t> buffer;
    buffer.reserve(65536);
    const auto* storage = buffer.data();
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        SCOPED_TRACE(index);
        bool done = false;
        auto length = expected[index].size();
        server.accepted.front()->receive(length, length, std::move(buffer),
                                         [&](std::vector<std::uint8_t> data, bool, std::optional<NetworkError> error) {
                                             EXPECT_FALSE(error);
                                             buffer = std::move(data);
                                             done = true;
                                         });
        ASSERT_TRUE(loop.runUntil([&] { return done; }));
        EXPECT_TRUE(buffer == expected[index]);
        EXPECT_EQ(buffer.data(), storage);
    }
    EXPECT_TRUE(loop.runUntil([&] { return sent == static_cast<int>(std::size(rows)); }));
    client.connection->cancel();
    server.listener->cancel();
    loop.settle();
}

// Messages that all arrived before anyone asked for them are read from what the connection
// took off the socket already: each receive completes without the socket becoming readable
// again, whatever storage its buffer brings.
TEST(TlsConnection, MessagesThatArrivedTogetherAreServedOneReceiveAtATime) {
    testing::Loopback loop;
    Server server(loop, parameters({key('a', "first")}, 0x00A8));
    auto port = readyPort(loop, server);
    Client client(loop, port, parameters({key('a', "first")}, 0x00A8));
    ASSERT_TRUE(loop.runUntil([&] { return server.reached(ConnectionState::Kind::ready) &&
                                           client.reached(ConnectionState::Kind::ready); }));
    std::vector<std::vector<std::uint8_t>> messages;
    int sent = 0;
    for (std::size_t index = 0; index < 40; ++index) {
        std::vector<std::uint8_t> message(1 + index * 997 % 5000);
        for (std::size_t at = 0; at < message.size(); ++at) message[at] = static_cast<std::uint8_t>(index + at * 13);
        messages.push_back(message);
        client.connection->send(std::move(message), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            ++sent;
        });
    }
    ASSERT_TRUE(loop.runUntil([&] { return sent == static_cast<int>(messages.size()); }));
    loop.settle();
    struct Storage {
        const char* name;
        std::vector<std::uint8_t> buffer;
    };
    const Storage storages[] = {{"none", {}},
                                {"larger than the message, stale bytes", std::vector<std::uint8_t>(9000, 0xEE)},
                                {"smaller than the message", std::vector<std::uint8_t>(3, 0xEE)}};
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const auto& storage = storages[index % std::size(storages)];
        SCOPED_TRACE(std::to_string(index) + " " + storage.name);
        std::optional<std::vector<std::uint8_t>> received;
        auto length = messages[index].size();
        server.accepted.front()->receive(length, length, storage.buffer,
                                         [&](std::vector<std::uint8_t> data, bool, std::optional<NetworkError> error) {
                                             EXPECT_FALSE(error);
                                             received = std::move(data);
                                         });
        ASSERT_TRUE(loop.runUntil([&] { return received.has_value(); }));
        EXPECT_TRUE(*received == messages[index]);
    }
    client.connection->cancel();
    server.listener->cancel();
    loop.settle();
}

// Messages large enough to span many records and the socket's buffers, each read into the
// buffer of a row: the one the previous receive handed back, none, or one with stale bytes,
// smaller or larger than the message. Each arrives whole and alone, and a buffer large enough
// keeps its storage.
TEST(TlsConnection, LargeMessagesFillReusedBuffersExactly) {
    testing::Loopback loop;
    Server server(loop, parameters({key('a', "first")}, 0x00A8));
    auto port = readyPort(loop, server);
    Client client(loop, port, parameters({key('a', "first")}, 0x00A8));
    ASSERT_TRUE(loop.runUntil([&] { return server.reached(ConnectionState::Kind::ready) &&
                                           client.reached(ConnectionState::Kind::ready); }));
    enum class Storage { handedBack, none, smallerStale, largerStale };
    struct Row {
        std::size_t size;
        Storage storage;
    };
    const Row rows[] = {{65535, Storage::none},           {65536, Storage::handedBack},
                        {65537, Storage::handedBack},     {1 << 20, Storage::largerStale},
                        {(1 << 20) + 4097, Storage::handedBack}, {300001, Storage::smallerStale},
                        {16384 * 5 + 1, Storage::handedBack},    {70000, Storage::largerStale},
                        {65536 + 4095, Storage::none},    {2 << 20, Storage::handedBack}};
    std::vector<std::vector<std::uint8_t>> messages;
    int sent = 0;
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        std::vector<std::uint8_t> message(rows[index].size);
        for (std::size_t at = 0; at < message.size(); ++at)
            message[at] = static_cast<std::uint8_t>(index * 29 + at * 11 + at / 4096);
        messages.push_back(message);
        client.connection->send(std::move(message), [&](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            ++sent;
        });
    }
    std::vector<std::uint8_t> handedBack;
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        SCOPED_TRACE(index);
        std::vector<std::uint8_t> buffer;
        switch (rows[index].storage) {
        case Storage::handedBack:
            buffer = std::move(handedBack);
            break;
        case Storage::none:
            break;
        case Storage::smallerStale:
            buffer.assign(rows[index].size / 3, 0xEE);
            break;
        case Storage::largerStale:
            buffer.assign(rows[index].size + 12345, 0xEE);
            break;
        }
        bool keeps = buffer.capacity() >= rows[index].size;
        const auto* storage = buffer.data();
        std::optional<std::vector<std::uint8_t>> received;
        auto length = messages[index].size();
        server.accepted.front()->receive(length, length, std::move(buffer),
                                         [&](std::vector<std::uint8_t> data, bool, std::optional<NetworkError> error) {
                                             EXPECT_FALSE(error);
                                             received = std::move(data);
                                         });
        ASSERT_TRUE(loop.runUntil([&] { return received.has_value(); }));
        ASSERT_EQ(received->size(), messages[index].size());
        EXPECT_TRUE(*received == messages[index]);
        if (keeps) {
            EXPECT_EQ(received->data(), storage);
        }
        handedBack = std::move(*received);
    }
    EXPECT_TRUE(loop.runUntil([&] { return sent == static_cast<int>(std::size(rows)); }));
    client.connection->cancel();
    server.listener->cancel();
    loop.settle();
}

TEST(TlsConnection, WritingToAClosedPeerFailsTheSendWithoutKillingTheProcess) {
    testing::Loopback loop;
    Server server(loop, parameters({key('a', "first")}, 0x00A8));
    auto port = readyPort(loop, server);
    Client client(loop, port, parameters({key('a', "first")}, 0x00A8));
    ASSERT_TRUE(loop.runUntil([&] { return server.reached(ConnectionState::Kind::ready) &&
                                           client.reached(ConnectionState::Kind::ready); }));
    server.accepted.front()->cancel();
    ASSERT_TRUE(loop.runUntil([&] { return server.reached(ConnectionState::Kind::cancelled); }));
    // Writes into a reset socket raise SIGPIPE unless the connection suppresses it.
    std::optional<NetworkError> failure;
    std::function<void()> sendUntilFailure = [&] {
        client.connection->send(std::vector<std::uint8_t>(1 << 20, 1), [&](std::optional<NetworkError> error) {
            if (error)
                failure = error;
            else
                sendUntilFailure();
        });
    };
    sendUntilFailure();
    ASSERT_TRUE(loop.runUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(failure->domain(), NetworkError::Domain::posix);
    client.connection->cancel();
    server.listener->cancel();
    loop.settle();
}

TEST(TlsListener, BindFailureArrivesAsFailedState) {
    testing::Loopback loop;
    Server first(loop, parameters({key('a', "first")}, 0x00A8));
    auto port = readyPort(loop, first);
    ASSERT_NE(port, 0);
    Server second(loop, parameters({key('a', "first")}, 0x00A8), port);
    ASSERT_TRUE(loop.runUntil([&] { return !second.states.empty(); }));
    EXPECT_EQ(second.states.front().kind, ListenerState::Kind::failed);
    EXPECT_TRUE(second.states.front().error);
    EXPECT_FALSE(second.listener->port());
    first.listener->cancel();
    ASSERT_TRUE(loop.runUntil([&] { return first.states.size() == 2; }));
    EXPECT_EQ(first.states.back().kind, ListenerState::Kind::cancelled);
}

TEST(TlsListener, RefusesOptionsItCannotHonour) {
    EXPECT_THROW(NetworkListener::make(parameters({key('a', "first")}, 0x1301)), NetworkError);
    auto tls13 = parameters({key('a', "first")}, 0x00A8);
    tls13.tls.maximumVersion = 0x0304;
    EXPECT_THROW(NetworkListener::make(tls13), NetworkError);
    PreSharedKey withZero = key('a', "x");
    withZero.identity = {'a', 0, 'b'};
    EXPECT_THROW(NetworkListener::make(parameters({withZero}, 0x00A8)), NetworkError);
}

}  // namespace
}  // namespace kavri
