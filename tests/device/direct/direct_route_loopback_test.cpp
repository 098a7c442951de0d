/*
 * Takes a device from its first pairing to a direct connection with its own key, and then to its
 * removal by the host. SetUp starts the host's direct listener with no peers and prepares a client
 * session; the test enrolls over the pairing route, finds the restarted listener through the
 * shared service registry and connects to it. Host and device keep separate peer stores, so
 * agreement between them has to come from the messages exchanged. Progress is made by runUntil,
 * which waits on conditions over the recorded ports and link events.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "KavriMac/device/direct/direct_browser.hpp"
#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/direct/direct_removed_peer_store.hpp"
#include "KavriMac/direct/memory_direct_peer_store.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/network/service_registry.hpp"
#include "tests/device/session/connection_record.hpp"
#include "tests/host/session/session_fixture.hpp"
#include "tests/support/temporary_folder.hpp"

namespace kavri::testing {
namespace {

const Uuid hostID = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const DeviceIdentity pad{*parseUuid("11111111-2222-4333-8444-555555555555"), DeviceKind::iPad};

// The whole direct route on loopback: the real host session with the route switched on, the
// real device session with KAVRI_DIRECT=1 in this process, the device's browser on the same
// registry, every queue manual.
class DirectRouteTest : public SessionTest {
protected:
    // GoogleTest constructs the fixture before calling SetUp, so the switch is already on when the
    // base class sets up the session.
    DirectRouteTest() { directEnabled = true; }

    void adjust(HostSessionEnvironment& environment) override {
        ::setenv("KAVRI_DIRECT", "1", 1);
        // The registry is kept in a member because the browser in the test must look in the same
        // place where the host advertises.
        registry = ServiceRegistry::inFolder(folder);
        environment.services = registry;
    }

    void SetUp() override {
        SessionTest::SetUp();
        // Registered before startDirect so that the first port is not missed.
        session->setOnDirectListening([this](std::uint16_t at) { directPorts.push_back(at); });
        session->configureDirectEnrollment(hostStore, removed, hostID, std::string("Studio"));
        listen();
        // The peer list is empty at first. Waiting for a reported port means directPorts has its
        // first entry before the test body starts.
        session->startDirect({}, hostID, "Studio", 0);
        ASSERT_TRUE(runUntil([&] { return !directPorts.empty(); }));

        ClientSessionEnvironment environment;
        environment.queue = deviceQueue;
        environment.io = &io;
        // A new lane takes over the device queue's current time, so timers on both count from the
        // same moment.
        environment.makeLaneQueue = [this] {
            lanes.push_back(std::make_shared<ManualQueue>(deviceQueue->now()));
            return lanes.back();
        };
        client = ClientSession::make(environment);
        client->setConnectionObserver(connection);
        client->configureInputOnly(true);
        client->configureDevice(pad);
        client->configureDirectEnrollment(deviceStore, std::string("Pad"));
    }

    void TearDown() override {
        // Settling after stop lets queued work finish while the client still exists; settling
        // again after the reset handles what its destruction leaves, before the base class takes
        // its parts away.
        client->stop();
        settle();
        client.reset();
        settle();
        SessionTest::TearDown();
    }

    // Must stay above folder, since members are initialised in declaration order and folder is
    // read from this object.
    const TemporaryFolder temporary{"kavri-route"};
    const std::filesystem::path folder = temporary.path();
    std::shared_ptr<ServiceRegistry> registry;
    std::shared_ptr<MemoryDirectPeerStore> hostStore = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::host);
    std::shared_ptr<MemoryDirectPeerStore> deviceStore = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::client);
    // Declared before removed, whose constructor takes it.
    MemoryUserDefaults defaults;
    std::shared_ptr<DirectRemovedPeerStore> removed = std::make_shared<DirectRemovedPeerStore>(defaults);
    std::vector<std::shared_ptr<ManualQueue>> lanes;
    std::shared_ptr<ClientSession> client;
    std::vector<std::uint16_t> directPorts;
    std::shared_ptr<ConnectionRecord> connection = std::make_shared<ConnectionRecord>();
    // Refers to the list inside connection, so connection has to be declared first and must not be
    // replaced during a test.
    const std::vector<Uuid>& enrolledHosts = connection->enrolledHosts;
};

TEST_F(DirectRouteTest, EnrolOnceOverTheLoopbackRouteThenConnectStraightWithTheDevicesOwnKey) {
    client->connect(Pairing(randomUuid(), "Studio", "127.0.0.1", port, key));
    ASSERT_TRUE(runUntil([&] { return !enrolledHosts.empty(); }));
    EXPECT_EQ(enrolledHosts, std::vector<Uuid>{hostID});
    auto onHost = hostStore->all();
    auto onDevice = deviceStore->all();
    ASSERT_EQ(onHost.size(), 1U);
    ASSERT_EQ(onDevice.size(), 1U);
    EXPECT_EQ(onHost[0].id, pad.id);
    EXPECT_EQ(onHost[0].kind, "iPad");
    EXPECT_EQ(onHost[0].name, "Pad");
    EXPECT_EQ(onDevice[0].id, hostID);
    EXPECT_EQ(onDevice[0].kind, "mac");
    EXPECT_EQ(onDevice[0].name, "Studio");
    // The two stores were filled independently, so equal keys show that the enrollment was
    // completed on both ends.
    EXPECT_EQ(onDevice[0].key, onHost[0].key);

    // The listener came back with the device's key and is advertised; the device finds it.
    ASSERT_TRUE(runUntil([&] { return directPorts.size() >= 2; }));
    std::vector<DirectHost> found;
    auto browser = DirectBrowser::make(deviceQueue, {hostID}, {{"KAVRI_DIRECT", "1"}}, registry);
    browser->onChange = [&](const std::vector<DirectHost>& hosts) { found = hosts; };
    browser->start();
    // An entry for the first listener may still be seen, so the wait goes on until the advertised
    // port is the one reported last.
    ASSERT_TRUE(runUntil([&] { return !found.empty() && found[0].endpoint.port == directPorts.back(); }));
    EXPECT_TRUE(found[0].paired);
    EXPECT_EQ(found[0].name, "Studio");

    // The second connect goes straight: the pairing record's host no longer answers at all.
    client->stop();
    settle();
    boost::asio::io_context probe;
    // Binding to port 0 lets the system pick a free port, and closing the acceptor leaves it with
    // no listener. A ready on the next connect can then only come by the direct endpoint.
    boost::asio::ip::tcp::acceptor closed(probe, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto deadPort = closed.local_endpoint().port();
    closed.close();
    client->configureDirect(onDevice[0], found[0].endpoint);
    // The enrollment connection has already recorded a ready, so the test waits for the count to
    // rise rather than for it to be nonzero.
    auto before = connection->count(ClientLinkEvent::Kind::ready);
    client->connect(Pairing(randomUuid(), "Studio", "127.0.0.1", deadPort, key));
    ASSERT_TRUE(runUntil([&] { return connection->count(ClientLinkEvent::Kind::ready) > before; }));
    EXPECT_EQ(enrolledHosts.size(), 1U);  // no enrollment on the direct route

    // The host drops the device from its list: its direct session just ends.
    auto losses = connection->count(ClientLinkEvent::Kind::lost);
    // Starting again with an empty list withdraws the device's key. The loss count was taken
    // beforehand because stopping the client earlier may have added to it.
    session->startDirect({}, hostID, "Studio", 0);
    ASSERT_TRUE(runUntil([&] { return connection->count(ClientLinkEvent::Kind::lost) > losses; }));
}

}  // namespace
}  // namespace kavri::testing
