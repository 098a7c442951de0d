/*
 * Runs a host session with its direct route on, where a device connects with a key of its own, and
 * checks who is let in, throttled, enrolled, advertised or cut off. A test starts the direct
 * listener with a list of peers, waits for the port it reports, and connects a device that
 * completes TLS with its key and then proves itself in its hello. The enrollment tests add a key
 * store and a list of removed devices, shared with the session, and hand out keys over the
 * loopback route. The virtual clock drives time-outs, while a separate calendar date drives the
 * throttle, so tests must move each one by itself.
 */
#include <boost/asio/ip/v6_only.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include "KavriMac/direct/direct_enrollment.hpp"
#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/direct/direct_removed_peer_store.hpp"
#include "KavriMac/direct/direct_tls.hpp"
#include "KavriMac/direct/direct_txt.hpp"
#include "KavriMac/direct/memory_direct_peer_store.hpp"
#include "KavriMac/wire/capability_list.hpp"
#include "KavriMac/wire/device_identity.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "KavriMac/direct/handshake_throttle.hpp"
#include "core/hex.hpp"
#include "core/kavri_error.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/network/service_registry.hpp"
#include "tests/host/session/session_fixture.hpp"
#include "tests/support/temporary_folder.hpp"

// POSIX leaves it to the program to declare this. The spawned openssl process gets it as its
// environment.
extern char** environ;

namespace kavri::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using boost::asio::ip::tcp;

// Fixed, so that ready lists, proofs and advertisements can all be checked against one known host.
const Uuid hostID = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const CalendarDate start{800000000};

// The key is one byte repeated 32 times, so a different fill is enough to make a different key.
// Tests use that for wrong and changed keys.
DirectPeer enrolledPad(const Uuid& id, std::uint8_t fill) {
    return DirectPeer{id, "Pad", "iPad", Bytes(32, fill), start, {}};
}

// A host session with the direct route on, its advertisements in a registry of its own and its
// throttle counting on a calendar the test moves.
class DirectSessionTest : public SessionTest {
protected:
    // Set in the constructor, so it is in place before SetUp runs and the session is made.
    DirectSessionTest() { directEnabled = true; }

    // The calendar reads the member each time it is asked, so a test moves the session's date by
    // assigning it. Advancing the virtual clock does not touch this date.
    void adjust(HostSessionEnvironment& environment) override {
        registry = ServiceRegistry::inFolder(folder);
        environment.services = registry;
        environment.calendar = [this] { return date; };
    }

    // Each start of the listener adds its port to the list. The session must exist before the
    // callback can be set, so the base class goes first.
    void SetUp() override {
        SessionTest::SetUp();
        session->setOnDirectListening([this](std::uint16_t listening) { directPorts.push_back(listening); });
    }

    void TearDown() override {
        SessionTest::TearDown();
    }

    // Restarts the direct listener and waits until it listens; its port.
    std::uint16_t startDirect(const std::vector<DirectPeer>& peers, std::uint16_t at = 0) {
        // A restarted listener may report the same port again, so the wait is for the list to grow
        // and not for a new value.
        auto before = directPorts.size();
        session->startDirect(peers, hostID, "Studio", at);
        EXPECT_TRUE(runUntil([&] { return directPorts.size() > before; }));
        return directPorts.empty() ? 0 : directPorts.back();
    }

    // The parameters and the demand for the direct suite must be set before connecting, because
    // the handshake uses them. The reference stays good when more devices are added, since the
    // vector holds pointers and not the devices.
    TestDevice& directDevice(std::uint16_t at, const Bytes& deviceKey) {
        devices.push_back(std::make_unique<TestDevice>(deviceQueue, at, deviceKey, &io));
        auto& made = *devices.back();
        made.parameters = DirectTLS::parameters({deviceKey});
        made.requiresDirectSuite = true;
        made.connect();
        return made;
    }

    // The proof ties the key to one device and one host. Passing another host's identity gives a
    // well-formed proof that this host must turn down.
    static std::string proofHello(const Uuid& id, const Bytes& deviceKey, const Uuid& host = hostID) {
        return TestDevice::identity(id, DeviceKind::iPad) + ";" + DirectProof::feature(deviceKey, id, host) +
               ";input-only-v1";
    }

    // A direct device that proved itself and got "ready".
    TestDevice& provenDevice(std::uint16_t at, const DirectPeer& peer) {
        auto& made = directDevice(at, peer.key);
        // The hello goes out only once TLS is done. From then on the host has the proof it needs
        // to seat the device.
        EXPECT_TRUE(runUntil([&] { return made.isReady(); }));
        made.hello(proofHello(peer.id, peer.key));
        EXPECT_TRUE(runUntil([&] { return !made.received(Control::Kind::ready).empty(); }));
        return made;
    }

    // Whether a device with a valid key and proof is still let in. It proves itself, so that its
    // own visit counts nothing.
    bool admitted(std::uint16_t at, const DirectPeer& peer) {
        // A blocked or unknown key shows as a close before the device is ready, a refused hello as
        // a close after it. Both give false, so the caller learns only whether the device was
        // served.
        auto& probe = directDevice(at, peer.key);
        EXPECT_TRUE(runUntil([&] { return probe.isReady() || probe.isClosed(); }));
        if (probe.isClosed()) return false;
        probe.hello(proofHello(peer.id, peer.key));
        EXPECT_TRUE(runUntil([&] { return !probe.received(Control::Kind::ready).empty() || probe.isClosed(); }));
        bool served = !probe.received(Control::Kind::ready).empty();
        probe.close();
        settle();
        return served;
    }

    // Members are initialised in the order they are declared, and the folder is taken from this
    // one, so it has to stay first.
    const TemporaryFolder temporary{"kavri-direct"};
    const std::filesystem::path folder = temporary.path();
    std::shared_ptr<ServiceRegistry> registry;
    CalendarDate date = start;
    std::vector<std::uint16_t> directPorts;
};

// The pad stands second in the list, so the host has to find the right peer among several and
// cannot simply take the first.
TEST_F(DirectSessionTest, DeviceWithItsOwnKeyAndProofIsServedWithTheHostIdentity) {
    listen();
    auto pad = enrolledPad(randomUuid(), 0x31);
    auto at = startDirect({enrolledPad(randomUuid(), 0x30), pad});
    auto& device = provenDevice(at, pad);
    auto ready = device.received(Control::Kind::ready).at(0);
    EXPECT_TRUE(CapabilityList::contains(ready.text, "host-id-v1=" + uuidLowerText(hostID)));
    EXPECT_FALSE(CapabilityList::contains(ready.text, "direct-enroll-v1"));
    EXPECT_FALSE(device.isClosed());
}

TEST_F(DirectSessionTest, EveryKindOfFailedHandshakeCountsOnceAndTheEighthBlocksForFiveMinutes) {
    listen();
    auto pad = enrolledPad(randomUuid(), 0x41);
    auto at = startDirect({pad});
    struct Failure {
        const char* name;
        std::function<void()> attempt;
    };
    // Besides waiting for the close, this checks that the host gave no reason: a device that fails
    // to prove itself gets no failure message. Settling lets the host finish counting the attempt
    // before the next one.
    auto failAndWait = [&](TestDevice& failing) {
        ASSERT_TRUE(runUntil([&] { return failing.isClosed(); }));
        settle();
        EXPECT_TRUE(failing.received(Control::Kind::failure).empty());
    };
    auto wrongKey = [&] { failAndWait(directDevice(at, Bytes(32, 0x99))); };
    auto loopbackSuite = [&] {
        // The enrolled key, but only the loopback route's suite on offer: no common suite.
        devices.push_back(std::make_unique<TestDevice>(deviceQueue, at, pad.key, &io));
        devices.back()->connect();
        failAndWait(*devices.back());
    };
    // TLS succeeds here because the key is right. Only the proof is wrong, as it was made for
    // another host.
    auto badProof = [&] {
        auto& device = directDevice(at, pad.key);
        ASSERT_TRUE(runUntil([&] { return device.isReady(); }));
        device.hello(proofHello(pad.id, pad.key, randomUuid()));
        failAndWait(device);
    };
    // The key is enrolled and the proof fits the identity in the hello, but that identity is not
    // one of the peers.
    auto unknownDevice = [&] {
        auto& device = directDevice(at, pad.key);
        ASSERT_TRUE(runUntil([&] { return device.isReady(); }));
        device.hello(proofHello(randomUuid(), pad.key));
        failAndWait(device);
    };
    // The proof is the right one, but the hello does not say which device it is from.
    auto noIdentity = [&] {
        auto& device = directDevice(at, pad.key);
        ASSERT_TRUE(runUntil([&] { return device.isReady(); }));
        device.hello(DirectProof::feature(pad.key, pad.id, hostID));
        failAndWait(device);
    };
    auto leavesBeforeHello = [&] {
        auto& device = directDevice(at, pad.key);
        ASSERT_TRUE(runUntil([&] { return device.isReady(); }));
        settle();
        device.close();
        settle();
    };
    // A plain TCP connection that sends no byte, so only the time-out can end it. The clock is
    // virtual, so nothing really waits, and the extra tenth of a second puts it past the limit.
    auto silentUntilTimeout = [&] {
        tcp::socket silent(io);
        silent.connect({boost::asio::ip::make_address("127.0.0.1"), at});
        settle();
        advance(Peer::authenticationTimeout + 0.1);
    };
    std::vector<Failure> failures = {
        {"wrong key", wrongKey},     {"loopback suite", loopbackSuite}, {"proof for another host", badProof},
        {"unknown device", unknownDevice}, {"no identity", noIdentity}, {"leaves before hello", leavesBeforeHello},
        {"silent until the time-out", silentUntilTimeout}, {"wrong key again", wrongKey},
    };
    // Failure number i falls at start + i seconds, so the eighth comes at start + 7. A good device
    // is let in before each one, which shows that seven failures do not yet block.
    for (std::size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(failures[i].name);
        // The date moves a little each time; all eight stay inside the 60-second window.
        date = start.adding(static_cast<double>(i));
        EXPECT_TRUE(admitted(at, pad)) << "blocked before failure " << i;
        failures[i].attempt();
    }
    // The date still stands at the eighth failure. The block is counted from there: one second
    // before its end the device is refused, and at its end it is let in, so the refused visits in
    // between did not prolong it.
    EXPECT_FALSE(admitted(at, pad));
    date = start.adding(7 + HandshakeThrottle::blockTime - 1);
    EXPECT_FALSE(admitted(at, pad));
    date = start.adding(7 + HandshakeThrottle::blockTime);
    EXPECT_TRUE(admitted(at, pad));
}

// The direct listener runs as well, but the wrong keys go to the loopback port. Nine failures are
// one more than the direct route allows, and a good device is still served afterwards.
TEST_F(DirectSessionTest, LoopbackRouteIsNotThrottledAndADirectPeerRefusesItsSuite) {
    listen();
    auto at = startDirect({enrolledPad(randomUuid(), 0x51)});
    (void)at;
    for (int i = 0; i < 9; ++i) {
        devices.push_back(std::make_unique<TestDevice>(deviceQueue, port, Bytes(32, 0x77), &io));
        devices.back()->connect();
        ASSERT_TRUE(runUntil([&] { return devices.back()->isClosed(); }));
    }
    auto& loopback = device();
    ASSERT_TRUE(runUntil([&] { return loopback.isReady(); }));
    // A peer that requires the direct suite over the loopback route's 0x00A8.
    devices.push_back(std::make_unique<TestDevice>(deviceQueue, port, key, &io));
    // The key is the right one, so the refusal can only come from the suite. It is the device that
    // turns the connection down, as its own close error shows.
    auto& strict = *devices.back();
    strict.requiresDirectSuite = true;
    strict.connect();
    ASSERT_TRUE(runUntil([&] { return strict.isClosed(); }));
    EXPECT_EQ(strict.closeError(), "Direct TLS suite rejected");
}

// A store whose reads fail after its saves succeed, as a key store with one damaged item would.
class UnreadableStore : public DirectPeerStoring {
public:
    // With reads failing, the host cannot take its list of peers from the store after an
    // enrollment and has to use what the listener already knows.
    std::vector<DirectPeer> all() override { throw KavriError::invalid("Invalid direct Keychain item"); }
    void save(const DirectPeer& peer) override { saved.push_back(peer); }
    void remove(const Uuid&) override {}
    std::vector<DirectPeer> saved;
};

// Adds a store for enrolled devices and a list of removed ones. The test and the session share
// both, so a test can look into the store or remove a device while the session runs.
class EnrollmentSessionTest : public DirectSessionTest {
protected:
    void SetUp() override {
        DirectSessionTest::SetUp();
        // Enrollment is configured before the session listens, so devices that connect later find
        // it in place.
        session->configureDirectEnrollment(store, removed, hostID, std::string("Studio"));
        listen();
    }

    // A loopback device that offered enrollment and got "ready".
    TestDevice& enrollingDevice(const Uuid& id, bool offers = true) {
        // Returns on either "ready" or a failure, because a removed device is refused at its
        // hello. The caller checks which one came.
        auto& made = device();
        EXPECT_TRUE(runUntil([&] { return made.isReady(); }));
        made.hello(TestDevice::identity(id, DeviceKind::iPad) + (offers ? ";direct-enroll-v1" : "") + ";input-only-v1");
        EXPECT_TRUE(runUntil([&] {
            return !made.received(Control::Kind::ready).empty() || !made.received(Control::Kind::failure).empty();
        }));
        return made;
    }

    // Sends one request; the host's answer, or none when it says nothing (then only a ping's
    // round trip is waited for).
    std::optional<Control> enrol(TestDevice& device, const DirectEnrollment& side) {
        // Answers and pongs from earlier calls stay in the lists, so only growth past these counts
        // means something new. The ping follows the request on the same connection, so its pong
        // shows that the request was taken even if the host stays silent.
        auto answered = device.received(Control::Kind::enroll).size();
        auto pongs = device.received(Control::Kind::pong).size();
        device.send(Control(Control::Kind::enroll, 0, 0, 0, false, side.request("Pad", "iPad")));
        device.ping();
        EXPECT_TRUE(runUntil([&] { return device.received(Control::Kind::pong).size() > pongs || device.isClosed(); }));
        settle();
        if (device.received(Control::Kind::enroll).size() == answered) return std::nullopt;
        auto answers = device.received(Control::Kind::enroll);
        if (answers.empty()) return std::nullopt;
        return answers.back();
    }

    // Each call makes a fresh private key and nonce, so two requests from one device are never the
    // same. The object must be kept, as it is needed again to work out the key from the host's
    // reply.
    static DirectEnrollment deviceSide(const Uuid& id) {
        auto randomness = freshEnrollmentRandomness();
        return DirectEnrollment(DirectEnrollment::Role::client, id, hostID, randomness.privateKey, randomness.nonce);
    }

    std::shared_ptr<MemoryDirectPeerStore> store = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::host);
    // Declared before the list of removed devices, which is constructed from it.
    MemoryUserDefaults defaults;
    std::shared_ptr<DirectRemovedPeerStore> removed = std::make_shared<DirectRemovedPeerStore>(defaults);
};

TEST_F(EnrollmentSessionTest, EnrolledDeviceConnectsStraightWithItsOwnKey) {
    startDirect({});
    auto id = randomUuid();
    auto& loopback = enrollingDevice(id);
    auto ready = loopback.received(Control::Kind::ready).at(0).text;
    // Searching for both tokens as one string also checks that the offer to enroll comes right
    // after the host's identity.
    EXPECT_NE(ready.find("host-id-v1=" + uuidLowerText(hostID) + ";direct-enroll-v1"), std::string::npos) << ready;

    auto side = deviceSide(id);
    // Taken before the request, because the host restarts the listener by itself once a device is
    // enrolled.
    auto before = directPorts.size();
    auto answer = enrol(loopback, side);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->code, 1);
    // The device works out the key from the host's reply, while the host's copy is read from the
    // store. Both must come to the same bytes, or the straight connection below could not succeed.
    auto deviceKey = side.key(DirectEnrollment::parseReply(answer->text));
    auto stored = store->all();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].id, id);
    EXPECT_EQ(stored[0].key, deviceKey);
    EXPECT_EQ(stored[0].kind, "iPad");

    // The listener came back with the new key; the device goes straight to it.
    ASSERT_TRUE(runUntil([&] { return directPorts.size() > before; }));
    auto& direct = provenDevice(directPorts.back(), stored[0]);
    EXPECT_FALSE(direct.isClosed());

    // One request per session: a second one hears nothing.
    EXPECT_FALSE(enrol(loopback, deviceSide(id)));

}

// The session has one device on each route. Dropping them from the list ends both, but only the
// loopback device is told, with the code for removal and no text.
TEST_F(EnrollmentSessionTest, RestartThatDropsDevicesTellsTheLoopbackOneAndEndsTheDirectOne) {
    auto phone = enrolledPad(randomUuid(), 0x55);
    // The phone is in the store as well as in the listener's list, so the restart that follows the
    // enrollment finds it whichever one it reads.
    store->save(phone);
    auto& direct = provenDevice(startDirect({phone}), phone);

    auto id = randomUuid();
    auto& loopback = enrollingDevice(id);
    auto before = directPorts.size();
    auto answer = enrol(loopback, deviceSide(id));
    ASSERT_TRUE(answer && answer->code == 1);
    // The restart after the enrollment keeps the proven session: its key did not change.
    ASSERT_TRUE(runUntil([&] { return directPorts.size() > before; }));
    settle();
    EXPECT_FALSE(direct.isClosed());

    // An empty list drops the phone and the newly enrolled device together.
    startDirect({});
    ASSERT_TRUE(runUntil([&] { return !loopback.received(Control::Kind::failure).empty() && direct.isClosed(); }));
    auto failures = loopback.received(Control::Kind::failure);
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_EQ(failures[0].code, Control::removedCode);
    EXPECT_TRUE(failures[0].text.empty());
    EXPECT_TRUE(direct.received(Control::Kind::failure).empty());
}

TEST_F(EnrollmentSessionTest, UnreadableStoreRestartsWithTheListenersPeersAndTheNewOne) {
    auto unreadable = std::make_shared<UnreadableStore>();
    session->configureDirectEnrollment(unreadable, removed, hostID, std::string("Studio"));
    // The new session's pipelines take the configuration at their promotion.
    auto kept = enrolledPad(randomUuid(), 0x65);
    auto id = randomUuid();
    auto stale = enrolledPad(id, 0x66);  // the device's old record, replaced by the enrollment
    // The listener knows the enrolling device under its old key. The restart must put the new key
    // in that place, not beside it, and leave the other peer alone.
    auto at = startDirect({kept, stale});
    auto& proven = provenDevice(at, kept);
    auto& loopback = enrollingDevice(id);
    auto side = deviceSide(id);
    auto before = directPorts.size();
    auto answer = enrol(loopback, side);
    ASSERT_TRUE(answer && answer->code == 1);
    // The store cannot be read back here, so the new key is known only from the device's own side
    // of the exchange.
    auto deviceKey = side.key(DirectEnrollment::parseReply(answer->text));
    ASSERT_TRUE(runUntil([&] { return directPorts.size() > before; }));
    settle();
    EXPECT_FALSE(proven.isClosed());
    auto& fresh = provenDevice(directPorts.back(), DirectPeer{id, "Pad", "iPad", deviceKey, start, {}});
    EXPECT_FALSE(fresh.isClosed());
    // Three outcomes of one restart: the new key connects, the untouched peer is still let in, and
    // the replaced key is refused.
    EXPECT_TRUE(admitted(directPorts.back(), kept));
    EXPECT_FALSE(admitted(directPorts.back(), stale));
}

TEST_F(EnrollmentSessionTest, RestartWithTheSameKeysKeepsProvenSessionsAndEndsUnprovenOnes) {
    auto pad = enrolledPad(randomUuid(), 0x61);
    auto at = startDirect({pad});
    auto& proven = provenDevice(at, pad);
    // This device finished TLS with a valid key but sends no hello, so the host has no proof from
    // it.
    auto& unproven = directDevice(at, pad.key);
    ASSERT_TRUE(runUntil([&] { return unproven.isReady(); }));
    settle();
    // The same list comes again. A proven session is kept because its key is still there, while
    // one without proof has nothing to be matched by and is closed.
    startDirect({pad});
    ASSERT_TRUE(runUntil([&] { return unproven.isClosed(); }));
    settle();
    EXPECT_FALSE(proven.isClosed());
    // A changed key ends the proven one too.
    auto changed = pad;
    // The identity stays the same and only the key differs, so it is the key that decides whether
    // a proven session may go on.
    changed.key = Bytes(32, 0x62);
    startDirect({changed});
    ASSERT_TRUE(runUntil([&] { return proven.isClosed(); }));
    EXPECT_TRUE(proven.received(Control::Kind::failure).empty());
}

TEST_F(EnrollmentSessionTest, RemovedDevicesAreTurnedAwayAtHelloAndAtEnrollment) {
    startDirect({});
    auto gone = randomUuid();
    // Removed before its hello, so the device is turned away with a failure and gets no "ready".
    removed->remove(gone);
    auto& refused = enrollingDevice(gone);
    // After the failure is sent the connection stays open for a while, so the clock has to pass
    // that time before the close can be seen.
    advance(Peer::lingerTimeout);
    ASSERT_TRUE(runUntil([&] { return refused.isClosed(); }));
    auto failures = refused.received(Control::Kind::failure);
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_EQ(failures[0].code, Control::removedCode);
    EXPECT_TRUE(refused.received(Control::Kind::ready).empty());

    // Removed after its hello: the enrollment is refused with a bare code 2 and nothing is kept.
    auto late = randomUuid();
    auto& device = enrollingDevice(late);
    removed->remove(late);
    auto answer = enrol(device, deviceSide(late));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 2);
    EXPECT_TRUE(answer->text.empty());
    EXPECT_TRUE(store->all().empty());
    // Only the enrollment was refused. The session that began before the removal goes on.
    EXPECT_FALSE(device.isClosed());
}

// The host still gives its identity but does not offer enrollment. A request sent all the same
// gets no answer and leaves nothing in the store.
TEST_F(EnrollmentSessionTest, DeviceThatDidNotOfferEnrollmentIsNeitherOfferedNorServed) {
    startDirect({});
    auto& device = enrollingDevice(randomUuid(), false);
    auto ready = device.received(Control::Kind::ready).at(0).text;
    EXPECT_TRUE(CapabilityList::contains(ready, "host-id-v1=" + uuidLowerText(hostID)));
    EXPECT_FALSE(CapabilityList::contains(ready, "direct-enroll-v1"));
    EXPECT_FALSE(enrol(device, deviceSide(randomUuid())));
    EXPECT_TRUE(store->all().empty());
}

TEST_F(DirectSessionTest, TakenPortFallsBackToAnotherAdvertisedWithTheSameRecord) {
    boost::asio::io_context context;
    tcp::acceptor holder(context);
    holder.open(tcp::v6());
    // Accepts IPv4 as well, so the port is taken for both families and the host cannot have it
    // through either. Binding to port 0 lets the system choose a free one, which is read back
    // afterwards.
    holder.set_option(boost::asio::ip::v6_only(false));
    holder.bind({tcp::v6(), 0});
    holder.listen();
    auto taken = holder.local_endpoint().port();
    auto pad = enrolledPad(randomUuid(), 0x71);
    auto at = startDirect({pad}, taken);
    EXPECT_NE(at, taken);
    // The advertisement may appear a little later than the report that the listener is up, so it
    // is waited for.
    ASSERT_TRUE(runUntil([&] { return !registry->lookup("_kavri._tcp").empty(); }));
    auto records = registry->lookup("_kavri._tcp");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].endpoint.port, at);
    EXPECT_EQ(records[0].txt, DirectTXT::record(hostID, "Studio", "mac", false, std::nullopt));
    EXPECT_FALSE(provenDevice(at, pad).isClosed());

    // A restart withdraws the old advertisement; a stop leaves none.
    startDirect({pad});
    // One record, not two: the first listener's advertisement went away with it.
    EXPECT_EQ(registry->lookup("_kavri._tcp").size(), 1U);
    session->stop();
    settle();
    EXPECT_TRUE(registry->lookup("_kavri._tcp").empty());
}

// Each row first brings up a working listener, so the bad list has to take down something that was
// running and not merely fail to start.
TEST_F(DirectSessionTest, BadPeerListsLeaveNoListener) {
    listen();
    auto pad = enrolledPad(randomUuid(), 0x81);
    auto at = startDirect({pad});
    std::vector<DirectPeer> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(enrolledPad(randomUuid(), static_cast<std::uint8_t>(i + 1)));
    // The record is the valid pad with one endpoint added, so that endpoint alone makes it
    // invalid. Likewise, the nine peers differ in identity and key, so only their number is wrong.
    auto withEndpoint = pad;
    withEndpoint.endpoints = {"mac.local"};
    struct Row {
        const char* name;
        std::vector<DirectPeer> peers;
    };
    std::vector<Row> rows = {{"nine peers", nine}, {"one id twice", {pad, pad}}, {"invalid record", {withEndpoint}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startDirect({pad});
        at = directPorts.back();
        // Called on the session itself, because the helper would wait for a port that is not going
        // to be reported.
        session->startDirect(row.peers, hostID, "Studio", 0);
        settle();
        // The key was valid for the listener before, so a close without ever getting ready shows
        // that nothing serves this port any more.
        auto& refused = directDevice(at, pad.key);
        ASSERT_TRUE(runUntil([&] { return refused.isClosed(); }));
        EXPECT_FALSE(refused.isReady());
        EXPECT_TRUE(registry->lookup("_kavri._tcp").empty());
    }
}

// A separate program makes the handshake here, so the refusal does not rest on the test's own TLS
// client. The openssl tool must be found on the path.
TEST_F(DirectSessionTest, OpensslClientWithTheWrongKeyNeverReachesHello) {
    listen();
    auto pad = enrolledPad(randomUuid(), 0x91);
    auto at = startDirect({pad});
    std::string address = "127.0.0.1:" + std::to_string(at);
    std::string wrongKey = hexLower(Bytes(32, 0x92));
    // The last option undoes a side effect of -quiet, which otherwise keeps the client running
    // after its input ends. With /dev/null as input it cannot hang.
    std::vector<std::string> arguments = {"openssl", "s_client", "-connect", address, "-tls1_2", "-cipher",
                                          "ECDHE-PSK-CHACHA20-POLY1305", "-psk_identity", "device", "-psk",
                                          wrongKey, "-alpn", "trelmox/1", "-quiet", "-no_ign_eof"};
    // These pointers lead into the strings above, which must stay alive and unchanged until the
    // process is spawned. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawnp(&child, "openssl", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Polls without blocking, because the same loop drives the host that has to answer the
    // handshake. A blocking wait would leave both sides waiting.
    ASSERT_TRUE(runUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    settle();
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_TRUE(closedPipelines.empty());
    // The only connection that ever completed TLS is the device's.
    auto& proven = provenDevice(at, pad);
    (void)proven;
    ASSERT_TRUE(runUntil([&] { return !statuses.empty() && statuses.back().connections > 0; }));
    EXPECT_EQ(statuses.back().connections, 1);
}

// The port for pairing is only a value in the advertisement. Setting, keeping and clearing it must
// leave the listener and the proven session as they are.
TEST_F(DirectSessionTest, PairingPortChangesTheAdvertisementOnly) {
    listen();
    auto pad = enrolledPad(randomUuid(), 0xA1);
    auto at = startDirect({pad});
    auto& proven = provenDevice(at, pad);
    // Throws when nothing is advertised, so the wait on the next line has to come before its first
    // use.
    auto advertised = [&] { return registry->lookup("_kavri._tcp").at(0).txt; };
    ASSERT_TRUE(runUntil([&] { return !registry->lookup("_kavri._tcp").empty(); }));
    EXPECT_FALSE(advertised().contains("pp"));
    session->setDirectPairingPort(std::uint16_t{49524});
    settle();
    EXPECT_EQ(advertised(), DirectTXT::record(hostID, "Studio", "mac", false, std::uint16_t{49524}));
    // Zero is not taken as a port: the value set before stays. Only an empty optional takes the
    // entry out.
    session->setDirectPairingPort(std::uint16_t{0});
    settle();
    EXPECT_EQ(advertised().at("pp"), "49524");
    session->setDirectPairingPort(std::nullopt);
    settle();
    EXPECT_EQ(advertised(), DirectTXT::record(hostID, "Studio", "mac", false, std::nullopt));
    // A restart keeps the port that was set.
    session->setDirectPairingPort(std::uint16_t{7});
    startDirect({pad});
    EXPECT_EQ(registry->lookup("_kavri._tcp").at(0).txt.at("pp"), "7");
    // Checked last, after four changes of the port and one restart with the same key.
    EXPECT_FALSE(proven.isClosed());
}

// A device sits on each route. Stopping the direct one closes its device, withdraws the
// advertisement and leaves the port unserved, while the loopback device stays.
TEST_F(DirectSessionTest, StopDirectEndsTheDirectRouteOnly) {
    listen();
    auto pad = enrolledPad(randomUuid(), 0xB1);
    auto at = startDirect({pad});
    auto& proven = provenDevice(at, pad);
    auto& loopback = helloDevice("input-only-v1");
    ASSERT_TRUE(runUntil([&] { return !loopback.received(Control::Kind::ready).empty(); }));
    session->stopDirect();
    ASSERT_TRUE(runUntil([&] { return proven.isClosed(); }));
    settle();
    EXPECT_FALSE(loopback.isClosed());
    EXPECT_TRUE(registry->lookup("_kavri._tcp").empty());
    auto& refused = directDevice(at, pad.key);
    ASSERT_TRUE(runUntil([&] { return refused.isClosed(); }));
    EXPECT_FALSE(refused.isReady());
}

TEST_F(DirectSessionTest, SwitchedOffRouteIgnoresEveryDirectOperation) {
    // The fixture's own session has the route on, so a second one is made by hand. It shares the
    // registry, so an advertisement from it would be seen.
    HostSessionEnvironment environment;
    environment.queue = hostQueue;
    environment.main = mainQueue;
    environment.background = backgroundQueue;
    environment.userInitiated = backgroundQueue;
    environment.encoderCleanup = backgroundQueue;
    environment.io = &io;
    environment.services = registry;
    auto off = HostSession::make(std::move(environment), [] { return std::make_unique<InputSink>(); }, true, false, false);
    int listening = 0;
    off->setOnDirectListening([&](std::uint16_t) { ++listening; });
    off->startDirect({enrolledPad(randomUuid(), 0xC1)}, hostID, "Studio", 0);
    off->setDirectPairingPort(std::uint16_t{5});
    off->stopDirect();
    // Gives a listener or an advertisement time to show up, so that the checks below do not pass
    // merely because they came too early.
    advance(1);
    EXPECT_EQ(listening, 0);
    EXPECT_TRUE(registry->lookup("_kavri._tcp").empty());
    // This session is not the fixture's, so the test stops it itself and lets the queues finish
    // before its locals go away.
    off->stop();
    settle();
}

}  // namespace
}  // namespace kavri::testing
