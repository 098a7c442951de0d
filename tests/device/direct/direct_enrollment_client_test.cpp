/*
 * Runs the device side of enrollment against a real host-side DirectEnrollment, with fixed key
 * material and a fixed clock so that stored records can be compared exactly. A feature string goes
 * into begin, which may yield a request; the fixture's host answers it, and receive checks the
 * answer and saves the host in the store. The tests pin down when the client's single attempt is
 * used up and which answers leave the store unchanged.
 */
#include "KavriMac/device/direct/direct_enrollment_client.hpp"

#include "KavriMac/direct/direct_proof.hpp"
#include "KavriMac/direct/memory_direct_peer_store.hpp"
#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Uuid hostID = *parseUuid("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const DeviceIdentity phone{*parseUuid("11111111-2222-4333-8444-555555555555"), DeviceKind::iPhone};
const CalendarDate today{790000000.25};

std::string offer(const Uuid& host = hostID) {
    return "cliphistory-v1;direct-enroll-v1;" + DirectProof::hostIDFeature(host);
}

struct Fixture {
    std::shared_ptr<MemoryDirectPeerStore> store = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::client);
    // 32 bytes of 5 and 16 bytes of 6 differ from the host's 7s and 8s, so mixing up the two
    // sides' values would show in the result.
    DirectEnrollmentClient client{store, phone, "Phone", [] { return DirectEnrollment::Randomness{Bytes(32, 5), Bytes(16, 6)}; },
                                  [] { return today; }};

    // The host's answer to the client's request, made by a real host side.
    Control answer(const Control& request, const Uuid& answeringFor = phone.id) {
        // The host side is told which device it answers. An id other than the phone's gives a
        // well-formed reply that the client must still turn down.
        DirectEnrollment host(DirectEnrollment::Role::host, answeringFor, hostID, Bytes(32, 7), Bytes(16, 8));
        auto [text, key] = host.reply(DirectEnrollment::parseRequest(request.text), "Studio", "mac");
        hostKey = key;
        return Control(Control::Kind::enroll, 0, 0, 1, false, text);
    }
    // Overwritten by each answer call, so it holds the key that the host derived for the latest
    // reply.
    Bytes hostKey;
};

TEST(DirectEnrollmentClient, OfferOnThePairingKeyEnrolsAndStoresTheHost) {
    Fixture fixture;
    auto request = fixture.client.begin(true, offer());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, Control::Kind::enroll);
    EXPECT_EQ(request->code, 0);
    EXPECT_NO_THROW(request->validate());
    EXPECT_EQ(DirectEnrollment::parseRequest(request->text).kind, "iPhone");
    EXPECT_EQ(DirectEnrollment::parseRequest(request->text).name, "Phone");
    // The first request is still pending here, and a repeated offer must not produce a second one.
    EXPECT_FALSE(fixture.client.begin(true, offer()));

    auto stored = fixture.client.receive(fixture.answer(*request));
    ASSERT_TRUE(stored);
    // The key in the record was derived on the device, so equality with hostKey shows that both
    // sides reached the same key without sending it to the test.
    EXPECT_EQ(*stored, (DirectPeer{hostID, "Studio", "mac", fixture.hostKey, today, {}}));
    EXPECT_EQ(fixture.store->all(), std::vector<DirectPeer>{*stored});
    EXPECT_FALSE(fixture.client.isPending());
}

TEST(DirectEnrollmentClient, OffersThatAreNotTakenUp) {
    struct Row {
        const char* name;
        bool legacy;
        std::string features;
        bool attempted;
    };
    // "direct-enroll-v12" begins with the real feature name, so that row passes only if features
    // are compared as whole items between semicolons. The two-identities row repeats the same id,
    // which is refused even though both agree.
    std::vector<Row> rows = {
        {"direct candidate", false, offer(), false},
        {"no offer", true, "cliphistory-v1;" + DirectProof::hostIDFeature(hostID), false},
        {"no identity", true, "direct-enroll-v1", false},
        {"two identities", true, offer() + ";" + DirectProof::hostIDFeature(hostID), false},
        {"offer as a prefix only", true, "direct-enroll-v12;" + DirectProof::hostIDFeature(hostID), false},
        {"identity that is no UUID", true, "direct-enroll-v1;host-id-v1=studio", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture fixture;
        EXPECT_FALSE(fixture.client.begin(row.legacy, row.features));
        EXPECT_EQ(fixture.client.attempted(), row.attempted);
        // Not attempted: a later ready on the same link may still start it.
        EXPECT_TRUE(fixture.client.begin(true, offer()));
    }
}

TEST(DirectEnrollmentClient, KnownHostAndFailuresBeforeTheRequestUseUpTheAttempt) {
    Fixture known;
    known.store->save(DirectPeer{hostID, "Studio", "mac", Bytes(32, 1), today, {}});
    // A host already in the store yields no request, yet the attempt counts as used, unlike the
    // malformed offers above.
    EXPECT_FALSE(known.client.begin(true, offer()));
    EXPECT_TRUE(known.client.attempted());
    EXPECT_FALSE(known.client.begin(true, offer()));

    auto store = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::client);
    // The error thrown while making keys must not leave begin; the caller just gets no request.
    DirectEnrollmentClient failing(store, phone, "Phone",
                                   []() -> DirectEnrollment::Randomness { throw KavriError::invalid("key generation failed"); });
    EXPECT_FALSE(failing.begin(true, offer()));
    EXPECT_TRUE(failing.attempted());
    DirectEnrollmentClient unnamed(store, phone, "");
    EXPECT_FALSE(unnamed.begin(true, offer()));
    EXPECT_TRUE(unnamed.attempted());
    // Here the device carries the host's own id, and enrolling with itself is refused.
    DirectEnrollmentClient sameID(store, DeviceIdentity{hostID, DeviceKind::iPad}, "Pad");
    EXPECT_FALSE(sameID.begin(true, offer()));
}

TEST(DirectEnrollmentClient, AnswersThatStoreNothing) {
    struct Row {
        const char* name;
        std::function<Control(Fixture&, const Control&)> answer;
    };
    std::vector<Row> rows = {
        {"refusal", [](Fixture&, const Control&) { return Control(Control::Kind::enroll, 0, 0, 2); }},
        {"another code", [](Fixture&, const Control&) { return Control(Control::Kind::enroll, 0, 0, 0, false, "x"); }},
        {"corrupt reply", [](Fixture&, const Control&) { return Control(Control::Kind::enroll, 0, 0, 1, false, "pub=;mac="); }},
        {"reply for another device", [](Fixture& f, const Control& r) { return f.answer(r, randomUuid()); }},
        {"wrong confirmation",
         [](Fixture& f, const Control& r) {
             auto answer = f.answer(r);
             // The search finds the start of ";mac=", and adding its five characters lands on the
             // first character of the value.
             auto at = answer.text.find(";mac=") + 5;
             // Swapping A for B, and anything else for A, guarantees a changed character while the
             // length stays the same.
             answer.text[at] = answer.text[at] == 'A' ? 'B' : 'A';
             return answer;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture fixture;
        auto request = fixture.client.begin(true, offer());
        ASSERT_TRUE(request);
        // Built before the bad answer is delivered, so the last check uses a reply that would have
        // enrolled the host had it come first.
        auto good = fixture.answer(*request);
        EXPECT_FALSE(fixture.client.receive(row.answer(fixture, *request)));
        EXPECT_TRUE(fixture.store->all().empty());
        // The one request got its one answer: a correct reply afterwards is ignored too.
        EXPECT_FALSE(fixture.client.receive(good));
    }
}

TEST(DirectEnrollmentClient, OtherKindsLeaveTheRequestPendingAndAFullStoreKeepsNothing) {
    Fixture fixture;
    auto request = fixture.client.begin(true, offer());
    ASSERT_TRUE(request);
    EXPECT_FALSE(fixture.client.receive(Control(Control::Kind::pong)));
    EXPECT_TRUE(fixture.client.isPending());
    // Eight peers with fresh ids fill the store after the request went out, so the limit is met
    // when the reply is saved, not in begin.
    for (int i = 0; i < 8; ++i)
        fixture.store->save(DirectPeer{randomUuid(), "Other", "linux", Bytes(32, static_cast<std::uint8_t>(i)), today, {}});
    EXPECT_FALSE(fixture.client.receive(fixture.answer(*request)));
    EXPECT_EQ(fixture.store->all().size(), 8U);
}

}  // namespace
}  // namespace kavri
