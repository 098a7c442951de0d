#include "platform/network/tcp_connection.hpp"
#include "platform/network/tcp_listener.hpp"
#include "tests/platform/network/loopback.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return {text.begin(), text.end()}; }

NetworkParameters onLoopback() {
    NetworkParameters parameters;
    parameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
    return parameters;
}

struct Pair {
    testing::Loopback loop;
    std::shared_ptr<NetworkListener> listener = TcpListener::make(onLoopback(), 0, loop.io);
    std::shared_ptr<NetworkConnection> server;
    std::shared_ptr<NetworkConnection> client;
    std::vector<ConnectionState::Kind> serverStates;
    std::vector<ConnectionState::Kind> clientStates;

    Pair() {
        std::optional<std::uint16_t> port;
        listener->setStateHandler([&](const ListenerState& state) {
            if (state.kind == ListenerState::Kind::ready) port = listener->port();
        });
        listener->setNewConnectionHandler([this](std::shared_ptr<NetworkConnection> connection) {
            server = connection;
            server->setStateHandler([this](const ConnectionState& state) { serverStates.push_back(state.kind); });
            server->start(loop.queue);
        });
        listener->start(loop.queue);
        EXPECT_TRUE(loop.runUntil([&] { return port.has_value(); }));
        client = TcpConnection::make({"127.0.0.1", *port}, {}, loop.io);
        client->setStateHandler([this](const ConnectionState& state) { clientStates.push_back(state.kind); });
        client->start(loop.queue);
        EXPECT_TRUE(loop.runUntil([&] {
            return !serverStates.empty() && serverStates.back() == ConnectionState::Kind::ready && !clientStates.empty() &&
                   clientStates.back() == ConnectionState::Kind::ready;
        }));
    }
    ~Pair() { listener->cancel(); }
};

TEST(TcpConnection, ExactReceivesAndOrderedSends) {
    Pair pair;
    EXPECT_EQ(pair.client->tlsMetadata(), std::nullopt);
    ASSERT_TRUE(pair.server->remoteEndpoint());
    EXPECT_EQ(pair.server->remoteEndpoint()->host, "127.0.0.1");

    std::vector<std::string> sent;
    for (const auto& text : {"ab", "cde", "fghij"})
        pair.client->send(bytes(text), [&sent, text](std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            sent.push_back(text);
        });
    std::vector<Bytes> received;
    for (std::size_t size : {4, 6})
        pair.server->receive(size, size, [&](Bytes data, bool complete, std::optional<NetworkError> error) {
            EXPECT_FALSE(complete);
            EXPECT_FALSE(error);
            received.push_back(std::move(data));
        });
    ASSERT_TRUE(pair.loop.runUntil([&] { return received.size() == 2 && sent.size() == 3; }));
    EXPECT_EQ(sent, (std::vector<std::string>{"ab", "cde", "fghij"}));
    EXPECT_EQ(received, (std::vector<Bytes>{bytes("abcd"), bytes("efghij")}));
}

TEST(TcpConnection, TheEndOfTheStreamCompletesWithWhatArrived) {
    Pair pair;
    pair.client->send(bytes("xyz"), nullptr);
    std::vector<std::pair<Bytes, bool>> received;
    auto record = [&](Bytes data, bool complete, std::optional<NetworkError> error) {
        EXPECT_FALSE(error);
        received.emplace_back(std::move(data), complete);
    };
    pair.server->receive(5, 5, record);
    pair.server->receive(1, 1, record);
    pair.loop.settle();
    pair.client->cancel();
    ASSERT_TRUE(pair.loop.runUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], std::pair(bytes("xyz"), true));
    EXPECT_EQ(received[1], std::pair(Bytes{}, true));
    EXPECT_EQ(pair.clientStates.back(), ConnectionState::Kind::cancelled);
}

TEST(TcpConnection, CancelEndsPendingWorkWithAnError) {
    Pair pair;
    std::optional<NetworkError> receiveError;
    std::optional<NetworkError> sendError;
    pair.server->receive(10, 10, [&](Bytes, bool, std::optional<NetworkError> error) { receiveError = error; });
    pair.server->cancel();
    pair.server->cancel();
    pair.server->send(bytes("late"), [&](std::optional<NetworkError> error) { sendError = error; });
    ASSERT_TRUE(pair.loop.runUntil([&] { return receiveError && sendError; }));
    pair.loop.settle();
    EXPECT_EQ(std::count(pair.serverStates.begin(), pair.serverStates.end(), ConnectionState::Kind::cancelled), 1);
}

TEST(TcpConnection, ARefusedDialFails) {
    testing::Loopback loop;
    std::uint16_t port = 0;
    {
        auto gone = TcpListener::make(onLoopback(), 0, loop.io);
        gone->setStateHandler([&](const ListenerState&) { port = gone->port().value_or(0); });
        gone->start(loop.queue);
        ASSERT_TRUE(loop.runUntil([&] { return port != 0; }));
        gone->cancel();
        loop.settle();
    }
    auto client = TcpConnection::make({"127.0.0.1", port}, {}, loop.io);
    std::optional<ConnectionState> last;
    client->setStateHandler([&](const ConnectionState& state) { last = state; });
    client->start(loop.queue);
    ASSERT_TRUE(loop.runUntil([&] { return last && last->kind == ConnectionState::Kind::failed; }));
    EXPECT_TRUE(last->error);
}

TEST(TcpConnection, TlsOptionsAreRefused) {
    testing::Loopback loop;
    NetworkParameters withKey;
    withKey.tls.preSharedKeys = {{Bytes(32, 1), bytes("id")}};
    NetworkParameters withSuite;
    withSuite.tls.cipherSuites = {0x00A8};
    for (const auto& parameters : {withKey, withSuite}) {
        EXPECT_THROW(TcpConnection::make({"127.0.0.1", 1}, parameters, loop.io), NetworkError);
        EXPECT_THROW(TcpListener::make(parameters, 0, loop.io), NetworkError);
    }
}

}  // namespace
}  // namespace kavri
