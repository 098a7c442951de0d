/*
 * Drives a host session through start, stop and restart against real loopback sockets, checking
 * the statuses it reports and what becomes of its connections. Tests queue work on the session,
 * then pump the sockets and queues with runUntil or settle before they look at the recorded
 * statuses, sinks and closed pipelines. Time limits are reached by advance instead of by waiting.
 * One test pumps by hand, because it needs the host's queue held still while the sockets move on.
 */
#include <boost/asio/read.hpp>

#include "tests/host/session/session_fixture.hpp"

namespace kavri::testing {
namespace {

using boost::asio::ip::tcp;

TEST_F(SessionTest, TakenPortFailsToPrepareAndNothingRetries) {
    boost::asio::io_context context;
    // Port 0 lets the system pick a free port. The acceptor binds it and listens at once, and must
    // live to the end of the test so the session finds the port taken throughout.
    tcp::acceptor holder(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = holder.local_endpoint().port();
    session->start(Pairing(randomUuid(), "Test Mac", "127.0.0.1", port, key));
    ASSERT_TRUE(runUntil([&] { return !statuses.empty(); }));
    settle();
    ASSERT_EQ(statuses.size(), 1U);
    EXPECT_EQ(lastStatus(), "연결을 준비하지 못했어요. 다시 시도해 주세요.");
    advance(5);
    EXPECT_EQ(statuses.size(), 1U);
}

TEST_F(SessionTest, InvalidPairingsFailToPrepare) {
    struct Row {
        const char* name;
        std::uint16_t port;
        std::vector<std::uint8_t> secret;
    };
    // A record is validated when it is made; these are made valid and then broken, as a caller
    // holding an old record might.
    std::vector<Row> rows = {{"port 0", 0, key}, {"short key", 49999, std::vector<std::uint8_t>(31, 1)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Pairing pairing(randomUuid(), "Test Mac", "127.0.0.1", 49999, key);
        pairing.port = row.port;
        pairing.secret = row.secret;
        // Without this the second row's wait would end at once on the first row's status.
        statuses.clear();
        session->start(pairing);
        ASSERT_TRUE(runUntil([&] { return !statuses.empty(); }));
        EXPECT_EQ(lastStatus(), "연결을 준비하지 못했어요. 다시 시도해 주세요.");
    }
}

TEST_F(SessionTest, StopAnyNumberOfTimesReportsStoppedEachTime) {
    session->stop();
    session->stop();
    settle();
    ASSERT_EQ(statuses.size(), 2U);
    EXPECT_EQ(statuses[0].status, "중지됨");
    EXPECT_EQ(statuses[1].status, "중지됨");
    listen();
    session->stop();
    session->stop();
    settle();
    EXPECT_EQ(lastStatus(), "중지됨");
    // The listener is gone: a new connection is refused.
    auto& refused = device();
    ASSERT_TRUE(runUntil([&] { return refused.isClosed(); }));
    EXPECT_FALSE(refused.isReady());
}

TEST_F(SessionTest, FifthPendingConnectionIsCancelledAndTheNextIsAdmittedOnceOneLeaves) {
    listen();
    // Plain TCP clients that never speak TLS stay pending until their 8 s limit.
    std::vector<std::unique_ptr<tcp::socket>> silent;
    // Settling after each connect lets the host take the clients in order, so silent[4] is the
    // fifth and the one turned away.
    for (int i = 0; i < 5; ++i) {
        silent.push_back(std::make_unique<tcp::socket>(io));
        silent.back()->connect({boost::asio::ip::make_address("127.0.0.1"), port});
        settle();
    }
    // Non-blocking, so a connection still open gives a would-block error and counts as not ended;
    // runUntil can then ask again.
    auto endedByHost = [&](tcp::socket& socket) {
        socket.non_blocking(true);
        std::array<char, 16> buffer{};
        boost::system::error_code error;
        socket.read_some(boost::asio::buffer(buffer), error);
        return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
    };
    ASSERT_TRUE(runUntil([&] { return endedByHost(*silent[4]); }));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(endedByHost(*silent[i])) << i;

    // A real device now finds all places taken, until the first silent one times out.
    auto& late = device();
    ASSERT_TRUE(runUntil([&] { return late.isClosed(); }));
    EXPECT_FALSE(late.isReady());
    advance(8.0);
    ASSERT_TRUE(runUntil([&] { return endedByHost(*silent[0]); }));
    auto& admitted = device();
    ASSERT_TRUE(runUntil([&] { return admitted.isReady(); }));
    // Neither the silent clients nor the late device got as far as a sink; only the admitted one
    // did.
    EXPECT_EQ(sinksMade, 1);
}

TEST_F(SessionTest, StopDuringTheHandshakeIgnoresTheLateTlsReady) {
    listen();
    auto& pending = device();
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Moves the sockets and the device but never the host's queue, so what the host has yet to
    // hear piles up there. The restart is needed because an io_context that ran out of work stays
    // stopped. False after 30 s ends the loops below.
    auto socketsOnly = [&] {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(2));
        io.poll();
        deviceQueue->run();
        return std::chrono::steady_clock::now() < giveUp;
    };
    // The host takes the connection as a candidate and its TLS begins; the stop is queued
    // before the host queue hears that TLS completed.
    while (hostQueue->pending() == 0 && socketsOnly()) {
    }
    hostQueue->run();
    session->stop();
    while (!pending.isReady() && !pending.isClosed() && socketsOnly()) {
    }
    EXPECT_TRUE(pending.isReady());
    ASSERT_TRUE(runUntil([&] { return pending.isClosed(); }));
    EXPECT_EQ(sinksMade, 0);
    EXPECT_EQ(lastStatus(), "중지됨");
    EXPECT_EQ(statuses.back().connections, 0);
}

TEST_F(SessionTest, StartWhileHostingClosesEveryPipelineAndOpensANewListener) {
    listen();
    auto& first = helloDevice("input-only-v1");
    ASSERT_TRUE(runUntil([&] { return !first.received(Control::Kind::ready).empty(); }));
    auto oldPort = port;
    listen();
    ASSERT_TRUE(runUntil([&] { return first.isClosed(); }));
    EXPECT_EQ(closedPipelines.size(), 1U);
    EXPECT_NE(port, oldPort);
    auto& second = helloDevice("input-only-v1");
    ASSERT_TRUE(runUntil([&] { return !second.received(Control::Kind::ready).empty(); }));
    // The first pipeline has closed, yet it still counts: the number carries over the restart and
    // is not the connections now open.
    EXPECT_EQ(statuses.back().connections, 2);
}

}  // namespace
}  // namespace kavri::testing
