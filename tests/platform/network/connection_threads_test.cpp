// Both kinds of connection and listener as the program runs them: sockets on the threads of
// a pool, the owner on a queue of that pool, so that tests/tsan.sh sees every hand-over.

#include "core/asio_queue.hpp"
#include "core/io_pool.hpp"
#include "tests/platform/network/connection_kinds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ConnectionKind;

constexpr auto patience = std::chrono::seconds(60);

Bytes message(std::size_t index) {
    Bytes result(1 + index * 7919 % 70000);
    for (std::size_t at = 0; at < result.size(); ++at) result[at] = static_cast<std::uint8_t>(index * 13 + at * 7);
    return result;
}

class ConnectionThreadsTest : public ::testing::TestWithParam<ConnectionKind> {
protected:
    IoPool pool{3};
    std::shared_ptr<AsioQueue> queue = std::make_shared<AsioQueue>("orbitlane.kavri.test.network", pool.context());

    // Runs `work` on the owner's queue and waits until it ran.
    template <typename Work>
    void onQueue(Work work) {
        std::promise<void> ran;
        queue->post([&] {
            work();
            ran.set_value();
        });
        ASSERT_EQ(ran.get_future().wait_for(patience), std::future_status::ready);
    }
};

// Messages of many sizes go one way, each received with an exact-length receive into the
// buffer the previous one handed back; then both ends cancel and report it once.
TEST_P(ConnectionThreadsTest, MessagesArriveWholeAndInOrderAndBothEndsCancel) {
    constexpr std::size_t count = 120;
    std::shared_ptr<NetworkListener> listener;
    std::shared_ptr<NetworkConnection> client;
    std::shared_ptr<NetworkConnection> server;
    std::promise<std::uint16_t> port;
    std::promise<void> finished;
    std::promise<void> stopped;
    int cancelled = 0;
    std::size_t received = 0;
    bool intact = true;

    std::function<void(Bytes)> receiveNext = [&](Bytes buffer) {
        auto length = message(received).size();
        server->receive(length, length, std::move(buffer), [&](Bytes data, bool, std::optional<NetworkError> error) {
            intact = intact && !error && data == message(received);
            if (++received < count) return receiveNext(std::move(data));
            client->cancel();
            server->cancel();
        });
    };
    auto countCancel = [&](const ConnectionState& state) {
        if (state.kind == ConnectionState::Kind::cancelled && ++cancelled == 2) finished.set_value();
    };
    onQueue([&] {
        listener = GetParam().listen(0, pool.context(), false);
        listener->setStateHandler([&](const ListenerState& state) {
            if (state.kind == ListenerState::Kind::ready) port.set_value(*listener->port());
            if (state.kind == ListenerState::Kind::cancelled) stopped.set_value();
        });
        listener->setNewConnectionHandler([&](std::shared_ptr<NetworkConnection> connection) {
            server = connection;
            server->setStateHandler([&](const ConnectionState& state) {
                if (state.kind == ConnectionState::Kind::ready) receiveNext({});
                countCancel(state);
            });
            server->start(queue);
        });
        listener->start(queue);
    });
    auto bound = port.get_future();
    ASSERT_EQ(bound.wait_for(patience), std::future_status::ready);
    onQueue([&] {
        client = GetParam().dial(bound.get(), pool.context());
        client->setStateHandler(countCancel);
        client->start(queue);
        for (std::size_t index = 0; index < count; ++index) client->send(message(index), nullptr);
    });
    ASSERT_EQ(finished.get_future().wait_for(patience), std::future_status::ready);
    onQueue([&] {
        EXPECT_EQ(received, count);
        EXPECT_TRUE(intact);
        listener->cancel();
    });
    ASSERT_EQ(stopped.get_future().wait_for(patience), std::future_status::ready);
}

// Cancel and start race on nothing: a connection and a listener cancelled before they started
// report no state, while their sockets run on other threads.
TEST_P(ConnectionThreadsTest, CancelBeforeStartReportsNothing) {
    std::shared_ptr<NetworkListener> listener;
    std::shared_ptr<NetworkConnection> connection;
    int states = 0;
    std::promise<void> refused;
    onQueue([&] {
        listener = GetParam().listen(0, pool.context(), false);
        listener->setStateHandler([&](const ListenerState&) { ++states; });
        listener->cancel();
        listener->start(queue);
        connection = GetParam().dial(1, pool.context());
        connection->setStateHandler([&](const ConnectionState&) { ++states; });
        connection->cancel();
        connection->start(queue);
        // Served after the cancellation on the connection's own strand.
        connection->receive(1, 1, [&](Bytes, bool, std::optional<NetworkError> error) {
            EXPECT_TRUE(error);
            refused.set_value();
        });
    });
    ASSERT_EQ(refused.get_future().wait_for(patience), std::future_status::ready);
    onQueue([&] {
        EXPECT_EQ(states, 0);
        EXPECT_FALSE(listener->port());
    });
}

std::string kindName(const ::testing::TestParamInfo<ConnectionKind>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(BothKinds, ConnectionThreadsTest, ::testing::ValuesIn(testing::connectionKinds), kindName);

}  // namespace
}  // namespace kavri
