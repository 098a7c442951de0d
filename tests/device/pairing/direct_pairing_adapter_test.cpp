/*
 * Runs both sides of direct pairing, host and device, against each other over loopback TCP
 * connections. In a normal run the host opens a window and listens, the device connects and shows
 * a code, the code is entered on the host, and both sides then exchange "done" messages and store
 * each other as peers. Other tests put a raw connection or a hand-driven state machine in place of
 * one side, to send wrong frames or none. Work on the connections is asynchronous, so tests wait
 * with runUntil or settle before checking, and use advance to move time past the limits.
 */
#include "KavriMac/device/pairing/pair_labels.hpp"
#include "core/base64.hpp"
#include "pairing_drivers.hpp"
#include "platform/network/tcp_connection.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using testing::ClientDriver;
using testing::HostDriver;
using testing::LoopbackListener;
using testing::PairingLoopback;
using testing::RawPeer;
using Out = DirectPairingOutput;
using Failure = DirectPairingFailure;

const NetworkEndpoint loopbackAt(std::uint16_t port) { return {"127.0.0.1", port}; }

// The loopback is declared first because members are built in that order and both drivers take it
// in their initializers. It is also destroyed last, after the drivers that use it.
struct Drivers {
    PairingLoopback loopback;
    HostDriver host{loopback};
    ClientDriver client{loopback};

    // Opening is asynchronous: the port stays 0 until the listener is up, and connect needs the
    // real number.
    Drivers() {
        host.adapter->open();
        EXPECT_TRUE(loopback.runUntil([&] { return host.port != 0; }));
    }
    void connect() { client.adapter->connect(loopbackAt(host.port)); }
    // Connects and runs until the user would type the code.
    std::string untilCode() {
        connect();
        // Both conditions matter: the device may show its code before the host has asked for one,
        // and the tests enter the code on the host right after this.
        EXPECT_TRUE(loopback.runUntil([&] { return host.asked(1) && client.code(); }));
        return client.code().value_or("");
    }
    bool untilEnded() {
        return loopback.runUntil([&] { return client.ended() && host.windowsClosed + !host.outputs.empty() > 0; });
    }
};

TEST(DirectPairingDrivers, BothSidesPairWithEqualKeys) {
    Drivers drivers;
    // Marks the device as removed beforehand, so the later check shows that a new pairing takes it
    // off that list again.
    drivers.host.removed->remove(testing::deviceID);
    auto code = drivers.untilCode();
    drivers.host.adapter->userEntered(code);
    // The two sides finish independently, so the test waits for both before it reads either store.
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return drivers.client.ended() && drivers.host.windowsClosed == 1; }));

    auto hostSide = drivers.host.store->all();
    auto deviceSide = drivers.client.store->all();
    ASSERT_EQ(hostSide.size(), 1u);
    ASSERT_EQ(deviceSide.size(), 1u);
    EXPECT_EQ(hostSide[0].key, deviceSide[0].key);
    // Equal keys alone would also pass if both sides were wrong in the same way, so the key is
    // compared with the fixture's value too.
    EXPECT_EQ(hostSide[0].key, testing::fixtureSecrets().key);
    // Each side stores the other's identity, not its own: the host keeps the device ID and the
    // device keeps the host ID.
    EXPECT_EQ(hostSide[0], (DirectPeer{testing::deviceID, "iPad Pro", "iPad", hostSide[0].key, testing::pairedAt, {}}));
    EXPECT_EQ(deviceSide[0], (DirectPeer{testing::hostID, "Studio Mac", "mac", deviceSide[0].key, testing::pairedAt, {}}));
    EXPECT_FALSE(drivers.host.removed->contains(testing::deviceID));
    EXPECT_EQ(drivers.host.outputs, (std::vector<Out>{Out::askCode(), Out::paired(hostSide[0])}));
    EXPECT_EQ(drivers.client.outputs, (std::vector<Out>{Out::showCode(code), Out::paired(deviceSide[0])}));

    // The listener is gone once paired.
    drivers.loopback.settle();
    ClientDriver late(drivers.loopback, testing::makeClient("Late"));
    late.adapter->connect(loopbackAt(drivers.host.port));
    drivers.loopback.settle(60);
    EXPECT_TRUE(late.outputs.empty());
    EXPECT_TRUE(late.store->all().empty());
}

TEST(DirectPairingDrivers, ThreeWrongCodesStoreNothing) {
    Drivers drivers;
    auto code = drivers.untilCode();
    // Picks a code that is sure to differ from the real one, even if that happens to be 000000.
    auto wrong = code == "000000" ? std::string("111111") : std::string("000000");
    // The second try is the right code with a space added. It counts as wrong, so input is not
    // trimmed before the comparison.
    for (const auto& typed : {wrong, code + " ", wrong}) {
        drivers.host.adapter->userEntered(typed);
        drivers.loopback.settle();
    }
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return drivers.client.ended(); }));
    // The first request is followed by a new one after each of the first two wrong codes. The
    // third wrong code ends the attempt with a mismatch instead of a fourth request.
    EXPECT_EQ(drivers.host.outputs,
              (std::vector<Out>{Out::askCode(), Out::askCode(), Out::askCode(), Out::failed(Failure::mismatch)}));
    EXPECT_EQ(drivers.client.outputs.back(), Out::failed(Failure::mismatch));
    EXPECT_TRUE(drivers.host.store->all().empty());
    EXPECT_TRUE(drivers.client.store->all().empty());
    // One failure of five: the window stays open for the next attempt.
    EXPECT_EQ(drivers.host.windowsClosed, 0);
    drivers.loopback.settle();
    ClientDriver next(drivers.loopback);
    next.adapter->connect(loopbackAt(drivers.host.port));
    EXPECT_TRUE(drivers.loopback.runUntil([&] { return next.code().has_value(); }));
}

TEST(DirectPairingDrivers, ASecondDeviceIsBusyAndTheFirstStillPairs) {
    Drivers drivers;
    auto code = drivers.untilCode();
    ClientDriver second(drivers.loopback,
                        DirectPairingClient(*parseUuid("22222222-2222-4222-8222-222222222222"), "Phone", "iPhone",
                                            testing::filled(32, 0x20), testing::filled(16, 0x30), testing::pairedAt));
    second.adapter->connect(loopbackAt(drivers.host.port));
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return second.ended(); }));
    EXPECT_EQ(second.outputs, (std::vector<Out>{Out::failed(Failure::busy)}));
    EXPECT_TRUE(second.store->all().empty());

    // This peer sends nothing, yet it gets the busy abort and then the end of the connection. The
    // host therefore turns extra connections away without waiting for their first message.
    RawPeer raw(drivers.loopback, drivers.host.port);
    EXPECT_EQ(raw.readFrame(drivers.loopback), PairWire::abort(Failure::busy));
    EXPECT_TRUE(raw.sawEnd(drivers.loopback));

    // The code from before the two refusals still works, so they did not disturb the first
    // attempt.
    drivers.host.adapter->userEntered(code);
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return drivers.client.ended() && drivers.host.windowsClosed == 1; }));
    EXPECT_EQ(drivers.host.store->all().size(), 1u);
    EXPECT_EQ(drivers.client.store->all().size(), 1u);
}

TEST(DirectPairingDrivers, ASilentDeviceIsAbortedAfterTenSeconds) {
    Drivers drivers;
    RawPeer silent(drivers.loopback, drivers.host.port);
    // Lets the host accept the connection before time moves, so that the ten seconds run from
    // there. At 9.5 s nothing has happened; at 10.5 s the attempt has timed out.
    drivers.loopback.settle();
    drivers.loopback.advance(9.5);
    EXPECT_TRUE(drivers.host.outputs.empty());
    drivers.loopback.advance(1);
    EXPECT_EQ(silent.readFrame(drivers.loopback), PairWire::abort(Failure::timeout));
    EXPECT_TRUE(silent.sawEnd(drivers.loopback));
    EXPECT_EQ(drivers.host.outputs, (std::vector<Out>{Out::failed(Failure::timeout)}));
    EXPECT_TRUE(drivers.host.store->all().empty());
}

TEST(DirectPairingDrivers, AStepTimeOutOnTheDevice) {
    PairingLoopback loopback;
    // This listener accepts the connection but never answers, so the device gets stuck after its
    // first message.
    LoopbackListener mute(loopback);
    ClientDriver client(loopback);
    client.adapter->connect(loopbackAt(mute.port));
    ASSERT_TRUE(loopback.runUntil([&] { return !mute.accepted.empty(); }));
    // The accepted connection is wrapped in a channel only to split the incoming bytes into
    // frames. Nothing is sent back through it.
    auto channel = PairingChannel::make(mute.accepted.front(), loopback.queue);
    std::vector<Bytes> received;
    channel->onMessage = [&](Bytes frame) { received.push_back(std::move(frame)); };
    channel->start();
    ASSERT_TRUE(loopback.runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(PairWire::decode(received[0]).t, "hello");
    loopback.advance(10.5);
    ASSERT_TRUE(loopback.runUntil([&] { return received.size() == 2; }));
    // On a timeout the device also tells the other side, so the second frame is an abort and not
    // just a closed connection.
    EXPECT_EQ(received[1], PairWire::abort(Failure::timeout));
    EXPECT_EQ(client.outputs, (std::vector<Out>{Out::failed(Failure::timeout)}));
    EXPECT_TRUE(client.store->all().empty());
}

TEST(DirectPairingDrivers, TheWindowEndsAnAttemptWaitingForTheCode) {
    Drivers drivers;
    // Uses up 30 s of the window first, so that its limit falls before that of the code. After 89
    // s more the window is 119 s old and still open; after another 1.5 s it is 120.5 s old and
    // ends the attempt, which on its own could have run to about 150 s.
    drivers.loopback.advance(30);
    drivers.untilCode();
    // The code gives the user 120 s, but the window ends 120 s after it opened.
    drivers.loopback.advance(89);
    EXPECT_EQ(drivers.host.outputs, (std::vector<Out>{Out::askCode()}));
    drivers.loopback.advance(1.5);
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return drivers.client.ended() && drivers.host.windowsClosed == 1; }));
    EXPECT_EQ(drivers.host.outputs.back(), Out::failed(Failure::timeout));
    EXPECT_EQ(drivers.client.outputs.back(), Out::failed(Failure::timeout));
    EXPECT_TRUE(drivers.host.store->all().empty());
    EXPECT_TRUE(drivers.client.store->all().empty());
}

TEST(DirectPairingDrivers, TheWindowClosesTheIdleListener) {
    Drivers drivers;
    drivers.loopback.advance(119);
    EXPECT_EQ(drivers.host.windowsClosed, 0);
    drivers.loopback.advance(1.5);
    EXPECT_EQ(drivers.host.windowsClosed, 1);
    // Closing a window that has already ended must not report the end a second time, so the count
    // stays at 1.
    drivers.host.adapter->close();
    drivers.loopback.settle();
    EXPECT_EQ(drivers.host.windowsClosed, 1);

    // A new window opens a new listener.
    drivers.host.port = 0;
    drivers.host.adapter->open();
    EXPECT_TRUE(drivers.loopback.runUntil([&] { return drivers.host.port != 0; }));
}

TEST(DirectPairingDrivers, TheFifthFailedAttemptClosesTheWindow) {
    Drivers drivers;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        {
            RawPeer quitter(drivers.loopback, drivers.host.port);
            // The host must have made a state machine for this connection before the peer goes
            // away, or the visit would not be sure to count as an attempt. Leaving the block then
            // destroys the peer.
            ASSERT_TRUE(drivers.loopback.runUntil([&] { return drivers.host.machinesMade == attempt; }));
        }
        drivers.loopback.settle();
        EXPECT_EQ(drivers.host.windowsClosed, attempt == 5 ? 1 : 0);
    }
    // Peers that leave before sending anything use up attempts but are not reported to the owner.
    // Only the closing of the window is.
    EXPECT_TRUE(drivers.host.outputs.empty());
}

TEST(DirectPairingDrivers, ATamperedRevealIsAMismatch) {
    Drivers drivers;
    RawPeer device(drivers.loopback, drivers.host.port);
    // The client's state machine is driven by hand here, without an adapter, so that a frame can
    // be changed between the machine and the connection.
    auto client = testing::makeClient();
    device.write(client.start().at(0).bytes());
    auto hostHello = device.readFrame(drivers.loopback);
    ASSERT_TRUE(hostHello);
    auto reveal = PairWire::decode(client.receive(*hostHello).at(0).bytes());
    // Only the nonce is replaced; the rest of the reveal is what the client produced. The host
    // refuses it before asking for a code, so the mismatch is its only output.
    reveal.nonce = Base64::encode(testing::filled(16, 0x33));
    device.write(PairWire::encode(reveal));
    EXPECT_EQ(device.readFrame(drivers.loopback), PairWire::abort(Failure::mismatch));
    EXPECT_TRUE(device.sawEnd(drivers.loopback));
    EXPECT_EQ(drivers.host.outputs, (std::vector<Out>{Out::failed(Failure::mismatch)}));
    EXPECT_TRUE(drivers.host.store->all().empty());
}

TEST(DirectPairingDrivers, AHostDoneUnderTheClientLabelStoresNothingOnEitherSide) {
    PairingLoopback loopback;
    LoopbackListener fake(loopback);
    ClientDriver client(loopback);
    client.adapter->connect(loopbackAt(fake.port));
    ASSERT_TRUE(loopback.runUntil([&] { return !fake.accepted.empty(); }));
    auto channel = PairingChannel::make(fake.accepted.front(), loopback.queue);
    // A real host state machine answers behind the fake listener. Its frames are sent on as they
    // are, and its other outputs are collected, so the exchange is genuine up to the last message.
    auto host = testing::makeHost();
    std::vector<Out> hostReports;
    channel->onMessage = [&](Bytes frame) {
        for (const auto& output : host.receive(frame)) {
            if (output.kind() == Out::Kind::send)
                channel->send(output.bytes());
            else
                hostReports.push_back(output);
        }
    };
    channel->start();
    ASSERT_TRUE(loopback.runUntil([&] { return client.code() && !hostReports.empty(); }));
    // Entering the code yields one output, which is deliberately not sent. The altered "done"
    // below goes out in its place.
    ASSERT_EQ(host.userEntered(*client.code()).size(), 1u);
    // The MAC is made from the right secrets but under the client's label. The device must refuse
    // it, or a side could be answered with a MAC meant for the other direction.
    channel->send(PairWire::encode({.t = "done", .mac = Base64::encode(testing::fixtureSecrets().mac(PairLabels::client))}));
    // The two host reports are the request for the code and the failure that follows once the
    // device has refused the message.
    ASSERT_TRUE(loopback.runUntil([&] { return client.ended() && hostReports.size() == 2; }));
    EXPECT_EQ(client.outputs.back(), Out::failed(Failure::mismatch));
    EXPECT_EQ(hostReports.back(), Out::failed(Failure::mismatch));
    EXPECT_TRUE(client.store->all().empty());
}

TEST(DirectPairingDrivers, ADeviceMacUnderTheWrongLabelStoresNothingOnTheHost) {
    Drivers drivers;
    auto channel = PairingChannel::make(TcpConnection::make(loopbackAt(drivers.host.port), {}, drivers.loopback.io),
                                        drivers.loopback.queue);
    auto client = testing::makeClient();
    std::optional<DirectPeer> deviceStored;
    std::optional<std::string> code;
    // The callbacks are set before start, so that neither the ready signal nor an early frame is
    // missed.
    channel->onReady = [&] { channel->send(client.start().at(0).bytes()); };
    channel->onMessage = [&](Bytes frame) {
        for (const auto& output : client.receive(frame)) {
            if (output.kind() == Out::Kind::showCode) code = output.code();
            if (output.kind() == Out::Kind::paired) deviceStored = output.peer();
            if (output.kind() != Out::Kind::send) continue;
            // Replaces only the device's last message with a MAC under the host's label. Every
            // other frame passes unchanged, so the host gets as far as checking this one.
            if (PairWire::decode(output.bytes()).t == "done")
                channel->send(PairWire::encode(
                    {.t = "done", .mac = Base64::encode(testing::fixtureSecrets().mac(PairLabels::host))}));
            else
                channel->send(output.bytes());
        }
    };
    channel->start();
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return code && drivers.host.asked(1); }));
    drivers.host.adapter->userEntered(*code);
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return drivers.host.outputs.size() == 2; }));
    // The host sends its "done" first and stores the peer only after checking the device's. A bad
    // answer therefore leaves the host without a peer even though the device has already reported
    // success.
    EXPECT_EQ(drivers.host.outputs.back(), Out::failed(Failure::mismatch));
    EXPECT_TRUE(drivers.host.store->all().empty());
    // The device had already taken the host's "done" as good.
    EXPECT_TRUE(deviceStored.has_value());
}

TEST(DirectPairingDrivers, NothingHappensWithTheDirectRouteOff) {
    PairingLoopback loopback;
    HostDriver host(loopback, {{"KAVRI_DIRECT", "0"}});
    host.adapter->open();
    loopback.settle();
    // Longer than the 120 s window, so a window that had opened in spite of the setting would show
    // up here as closed.
    loopback.advance(130);
    EXPECT_EQ(host.port, 0);
    EXPECT_EQ(host.windowsClosed, 0);
    host.adapter->close();
    host.adapter->abort(Failure::denied);

    // The listener is real and reachable, so an empty accepted list shows that the client made no
    // connection at all.
    LoopbackListener listener(loopback);
    ClientDriver client(loopback, testing::makeClient(), {});
    client.adapter->connect(loopbackAt(listener.port));
    loopback.settle(60);
    EXPECT_TRUE(listener.accepted.empty());
    EXPECT_TRUE(client.outputs.empty());
}

TEST(DirectPairingDrivers, OpenTwiceAndCloseWhileIdle) {
    PairingLoopback loopback;
    HostDriver host(loopback);
    // Without an open window there is nothing to end, so close must not report one.
    host.adapter->close();
    loopback.settle();
    EXPECT_EQ(host.windowsClosed, 0);
    host.adapter->open();
    ASSERT_TRUE(loopback.runUntil([&] { return host.port != 0; }));
    auto first = host.port;
    // Cleared to detect a second listener: opening again while the window is open must not
    // announce another port, so it stays 0.
    host.port = 0;
    host.adapter->open();
    loopback.settle();
    EXPECT_EQ(host.port, 0);
    // With no attempt running, abort just ends the open window. It is reported once, although open
    // was called twice.
    host.adapter->abort(Failure::denied);
    loopback.settle();
    EXPECT_EQ(host.windowsClosed, 1);
    (void)first;
}

TEST(DirectPairingDrivers, TheOwnerAbortsARunningAttempt) {
    Drivers drivers;
    drivers.untilCode();
    // During an attempt, the reason given by the owner reaches both sides: the host reports it and
    // the device receives it.
    drivers.host.adapter->abort(Failure::denied);
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return drivers.client.ended(); }));
    EXPECT_EQ(drivers.client.outputs.back(), Out::failed(Failure::denied));
    EXPECT_EQ(drivers.host.outputs.back(), Out::failed(Failure::denied));
    EXPECT_TRUE(drivers.client.store->all().empty());
}

TEST(DirectPairingDrivers, AFailedSaveEndsTheAttemptUnreported) {
    Drivers drivers;
    // A full store refuses the device.
    for (int index = 1; index <= 8; ++index) {
        // The index becomes the last digit of the ID, which keeps the eight peers distinct so that
        // none replaces another.
        auto peer = DirectPeer{*parseUuid("00000000-0000-4000-8000-00000000000" + std::to_string(index)), "Other", "iPad",
                               Bytes(32, 1), {}, {}};
        drivers.host.store->save(peer);
    }
    drivers.host.adapter->userEntered(drivers.untilCode());
    // The device checks the host's "done" and saves first, so it ends up with a peer although the
    // host's own save is then refused.
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return drivers.host.machinesMade == 1 && drivers.client.store->all().size() == 1; }));
    drivers.loopback.settle(60);
    // The host reports neither a pairing nor a failure, and its window stays open.
    EXPECT_EQ(drivers.host.outputs, (std::vector<Out>{Out::askCode()}));
    EXPECT_EQ(drivers.host.store->all().size(), 8u);
    EXPECT_EQ(drivers.host.windowsClosed, 0);
}

TEST(DirectPairingDrivers, AStoppedDeviceDriverDoesNotStartAgain) {
    Drivers drivers;
    drivers.host.adapter->userEntered(drivers.untilCode());
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return drivers.client.ended(); }));
    auto reports = drivers.client.outputs.size();
    HostDriver other(drivers.loopback);
    other.adapter->open();
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return other.port != 0; }));
    drivers.client.adapter->connect(loopbackAt(other.port));
    // The connection itself still reaches the second host, which makes a state machine for it. The
    // finished device must add no report of its own, so its output count stays the same.
    ASSERT_TRUE(drivers.loopback.runUntil([&] { return other.machinesMade == 1; }));
    drivers.loopback.settle(60);
    EXPECT_EQ(drivers.client.outputs.size(), reports);
}

}  // namespace
}  // namespace kavri
