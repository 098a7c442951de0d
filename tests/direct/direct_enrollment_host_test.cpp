/*
 * Exercises the host's half of enrolling a device. receive() takes a control message, two flags
 * for the legacy route and for enrollment being advertised, and the device identity. It then stays
 * silent, replies with a confirmation and stores the peer, or sends a bare refusal. A host object
 * serves one attempt, so the test that enrols twice builds two hosts. Fixture supplies the store,
 * name, randomness and a fixed time, which lets whole peer records be compared.
 */
#include "KavriMac/direct/direct_enrollment_host.hpp"
#include "KavriMac/direct/memory_direct_peer_store.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Uuid hostID = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const Uuid padID = *parseUuid("11111111-2222-4333-8444-555555555555");
const DeviceIdentity pad{padID, DeviceKind::iPad};
const CalendarDate paidAt{800000000.5};

// A store whose saves fail, as a key store that refuses its writes would.
class FailingStore : public DirectPeerStoring {
public:
    // Looks empty, so the refusal comes from save and not from the limit on stored devices.
    std::vector<DirectPeer> all() override { return {}; }
    void save(const DirectPeer&) override { throw KavriError::invalid("Direct Keychain save failed: -25308"); }
    void remove(const Uuid&) override {}
};

// Private key and nonce are fixed, so two calls with the same ids act as the same device and
// produce the same public message.
DirectEnrollment deviceSide(const Uuid& device = padID) {
    return DirectEnrollment(DirectEnrollment::Role::client, device, hostID, Bytes(32, 3), Bytes(16, 4));
}

Control request(const DirectEnrollment& side, const std::string& kind = "iPad", const std::string& name = "Pad") {
    return Control(Control::Kind::enroll, 0, 0, DirectEnrollmentHost::requestCode, false, side.request(name, kind));
}

// host() reads store, name and randomness when it is called, so a test must change them before
// that. The lookup in removed goes through this fixture later, so the fixture must outlive its
// hosts and not be moved.
struct Fixture {
    std::shared_ptr<DirectPeerStoring> store = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::host);
    std::set<Uuid> removed;
    std::string name = "Studio";
    DirectEnrollmentHost::Randomness randomness = [] { return DirectEnrollment::Randomness{Bytes(32, 7), Bytes(16, 8)}; };

    DirectEnrollmentHost host() {
        return DirectEnrollmentHost(
            store, hostID, name, [this](const Uuid& id) { return removed.contains(id); }, randomness,
            [] { return paidAt; });
    }
};

TEST(DirectEnrollmentHost, ServedRequestStoresThePeerAndRepliesWithTheDeviceKey) {
    Fixture fixture;
    auto host = fixture.host();
    auto device = deviceSide();
    auto answer = host.receive(request(device), true, true, pad);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->reply.kind, Control::Kind::enroll);
    EXPECT_EQ(answer->reply.code, DirectEnrollmentHost::replyCode);
    EXPECT_EQ(answer->reply.x, 0);
    EXPECT_EQ(answer->reply.y, 0);
    EXPECT_FALSE(answer->reply.down);
    EXPECT_NO_THROW(answer->reply.validate());
    ASSERT_TRUE(answer->peer);
    auto reply = DirectEnrollment::parseReply(answer->reply.text);
    EXPECT_EQ(reply.os, "mac");
    EXPECT_EQ(reply.name, "Studio");
    // The device checks the confirmation in the reply and derives its own key; finding that key in
    // the stored peer shows that both sides agree. The peer's id comes from the identity argument,
    // since the request text carries just public key, nonce, kind and name.
    auto key = device.key(reply);
    EXPECT_EQ(*answer->peer, (DirectPeer{padID, "Pad", "iPad", key, paidAt, {}}));
    EXPECT_EQ(fixture.store->all(), std::vector<DirectPeer>{*answer->peer});
    EXPECT_TRUE(host.attempted());
    // The session's one attempt is used up: a second, correct request is ignored.
    EXPECT_FALSE(host.receive(request(deviceSide()), true, true, pad));
}

TEST(DirectEnrollmentHost, IgnoredMessagesSendNothing) {
    struct Row {
        const char* name;
        Control control;
        bool legacy;
        bool advertised;
        std::optional<DeviceIdentity> device;
        // True when the message counts as the session's attempt. Route, offer, identity, message
        // kind and code are judged before that, the request text and the device kind inside it
        // after.
        bool usesAttempt;
    };
    auto good = request(deviceSide());
    auto withCode = [&](std::uint16_t code) {
        Control changed = good;
        changed.code = code;
        return changed;
    };
    // Code 0 marks a request, so this one uses the attempt; its second piece has no equals sign,
    // so the text cannot be parsed.
    Control corrupt(Control::Kind::enroll, 0, 0, 0, false, "pub=;nonce");
    std::vector<Row> rows = {
        {"direct route", good, false, true, pad, false},
        {"not offered", good, true, false, pad, false},
        {"no identity", good, true, true, std::nullopt, false},
        {"reply code", withCode(1), true, true, pad, false},
        {"refusal code", withCode(2), true, true, pad, false},
        {"another kind", Control(Control::Kind::ping), true, true, pad, false},
        {"corrupt text", corrupt, true, true, pad, true},
        {"kind of another device", request(deviceSide(), "iPhone"), true, true, pad, true},
        {"desktop", request(deviceSide(), "desktop"), true, true, pad, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture fixture;
        auto host = fixture.host();
        EXPECT_FALSE(host.receive(row.control, row.legacy, row.advertised, row.device));
        EXPECT_EQ(host.attempted(), row.usesAttempt);
        EXPECT_TRUE(fixture.store->all().empty());
        // After an unused message the session's request is still served; after a used one not.
        EXPECT_EQ(host.receive(good, true, true, pad).has_value(), !row.usesAttempt);
    }
}

TEST(DirectEnrollmentHost, RefusalsCarryABareCodeAndStoreNothing) {
    struct Row {
        const char* name;
        std::function<void(Fixture&)> arrange;
        std::function<void(Fixture&)> check;
    };
    // Eight stored devices are the limit: a ninth with a new id is refused and the eight stay.
    auto eightOthers = [](Fixture& fixture) {
        for (int i = 0; i < 8; ++i)
            fixture.store->save(DirectPeer{randomUuid(), "Other", "iPhone", Bytes(32, static_cast<std::uint8_t>(i + 20)),
                                           paidAt, {}});
    };
    // A row with an empty check expects an empty store afterwards. When saving fails the device
    // must get a refusal and not the confirmation, or it would keep a key the host has not stored.
    std::vector<Row> rows = {
        {"removed device", [](Fixture& f) { f.removed.insert(padID); }, {}},
        {"randomness fails", [](Fixture& f) { f.randomness = []() -> DirectEnrollment::Randomness { throw KavriError::invalid("key generation failed"); }; }, {}},
        {"short private key", [](Fixture& f) { f.randomness = [] { return DirectEnrollment::Randomness{Bytes(31, 7), Bytes(16, 8)}; }; }, {}},
        {"empty host name", [](Fixture& f) { f.name.clear(); }, {}},
        {"201-byte host name", [](Fixture& f) { f.name = std::string(201, 'h'); }, {}},
        {"store full", eightOthers, [](Fixture& f) { EXPECT_EQ(f.store->all().size(), 8U); }},
        {"store fails", [](Fixture& f) { f.store = std::make_shared<FailingStore>(); }, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture fixture;
        // Must come before host(), which hands the fixture's parts over.
        row.arrange(fixture);
        auto host = fixture.host();
        auto answer = host.receive(request(deviceSide()), true, true, pad);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->reply.code, DirectEnrollmentHost::refusalCode);
        EXPECT_TRUE(answer->reply.text.empty());
        EXPECT_NO_THROW(answer->reply.validate());
        EXPECT_FALSE(answer->peer);
        if (row.check)
            row.check(fixture);
        else
            EXPECT_TRUE(fixture.store->all().empty());
        // A refusal uses up the attempt just as a success does.
        EXPECT_TRUE(host.attempted());
    }
}

TEST(DirectEnrollmentHost, DeviceWithTheHostsOwnIdentityIsRefused) {
    Fixture fixture;
    auto host = fixture.host();
    // The device side cannot even build such a request; a hand-made one with a valid text is used.
    auto other = deviceSide(*parseUuid("22222222-2222-4333-8444-555555555555"));
    // The request text holds no id, so the clash with hostID comes from the identity argument
    // alone.
    auto answer = host.receive(request(other), true, true, DeviceIdentity{hostID, DeviceKind::iPad});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->reply.code, DirectEnrollmentHost::refusalCode);
}

TEST(DirectEnrollmentHost, EnrolledDeviceEnrolsAgainAndItsRecordIsReplaced) {
    Fixture fixture;
    auto first = fixture.host().receive(request(deviceSide(), "iPad", "Old name"), true, true, pad);
    ASSERT_TRUE(first && first->peer);
    // The device side repeats its key pair and nonce, so without new host randomness the second
    // key would equal the first.
    fixture.randomness = [] { return DirectEnrollment::Randomness{Bytes(32, 9), Bytes(16, 10)}; };
    // Seven others and the pad fill the eight places. Enrolling again still works, because it
    // replaces the record with the same id and the count stays at 8.
    for (int i = 0; i < 7; ++i)
        fixture.store->save(DirectPeer{randomUuid(), "Other", "iPhone", Bytes(32, static_cast<std::uint8_t>(i + 40)), paidAt, {}});
    auto second = fixture.host().receive(request(deviceSide(), "iPad", "New name"), true, true, pad);
    ASSERT_TRUE(second && second->peer);
    EXPECT_EQ(second->reply.code, DirectEnrollmentHost::replyCode);
    EXPECT_NE(second->peer->key, first->peer->key);
    auto stored = fixture.store->all();
    EXPECT_EQ(stored.size(), 8U);
    auto found = std::find_if(stored.begin(), stored.end(), [](const DirectPeer& peer) { return peer.id == padID; });
    ASSERT_NE(found, stored.end());
    EXPECT_EQ(*found, *second->peer);
}

}  // namespace
}  // namespace kavri

namespace kavri {
namespace {

TEST(DirectEnrollmentHostParts, MissingStoreOrRandomnessRefuses) {
    auto store = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::host);
    auto removedNone = [](const Uuid&) { return false; };
    // One host has no store, the other an empty randomness function. Both must answer with a
    // refusal instead of using the null or letting an exception out.
    DirectEnrollmentHost withoutStore(nullptr, hostID, "Studio", removedNone);
    DirectEnrollmentHost withoutRandomness(store, hostID, "Studio", removedNone, nullptr);
    for (auto* host : {&withoutStore, &withoutRandomness}) {
        auto answer = host->receive(request(deviceSide()), true, true, pad);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->reply.code, DirectEnrollmentHost::refusalCode);
    }
    EXPECT_TRUE(store->all().empty());
}

}  // namespace
}  // namespace kavri
