/*
 * Checks the rules that decide which peer to reach, whom to admit, how long to hold and which
 * session is current. The rules take names and times as plain arguments, so the tests need neither
 * a network nor a clock and can stand exactly on a time limit. Retrying works together with the
 * list of peers: it picks the newest peer of a name from it, or remembers the name until that peer
 * is found.
 */
#include "KavriMac/device/remote/phone_remote_policies.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Plan = PhoneRemoteMacHold::Plan;

TEST(PhoneRemotePeers, NewestFirstOneEntryPerId) {
    PhoneRemotePeers<int> peers;
    peers.found(1, "A");
    peers.found(2, "B");
    // An id already listed keeps its first name and its place, so this call changes nothing.
    peers.found(1, "renamed");
    peers.found(3, "A");
    using Entry = PhoneRemotePeers<int>::Entry;
    EXPECT_EQ(peers.entries(), (std::vector<Entry>{{3, "A"}, {2, "B"}, {1, "A"}}));
    EXPECT_EQ(peers.newest("A"), 3);
    // Names are compared with case.
    EXPECT_EQ(peers.newest("a"), std::nullopt);
    peers.lost(3);
    // With 3 gone, the older entry of the same name takes over.
    EXPECT_EQ(peers.newest("A"), 1);
    peers.removeAll();
    EXPECT_TRUE(peers.entries().empty());
}

TEST(PhoneRemoteAdmission, Decide) {
    struct Case {
        const char* name;
        std::string invitation;
        std::optional<PhoneRemotePendingInvitation> pending;
        std::optional<std::string> connected;
        double now;
        PhoneRemoteAdmission expected;
    };
    const PhoneRemotePendingInvitation fromB{"B", 100};
    // A connection is looked at before the pending invitation, so B is refused while A is
    // connected even though B's own invitation is pending. Age counts only against another name:
    // at 159 the invitation from 100 is 59 s old and still blocks C, at 160 it gives way.
    const std::vector<Case> cases{
        {"the connected controller again", "A", std::nullopt, "A", 0, PhoneRemoteAdmission::ask},
        {"another while connected", "B", std::nullopt, "A", 0, PhoneRemoteAdmission::refuse},
        {"another while connected, same pending", "B", fromB, "A", 100, PhoneRemoteAdmission::refuse},
        {"nothing pending", "C", std::nullopt, std::nullopt, 0, PhoneRemoteAdmission::ask},
        {"same name pending", "B", fromB, std::nullopt, 100, PhoneRemoteAdmission::replacePending},
        {"fresh pending of another", "C", fromB, std::nullopt, 159, PhoneRemoteAdmission::refuse},
        {"pending expired at 60 s", "C", fromB, std::nullopt, 160, PhoneRemoteAdmission::replacePending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decidePhoneRemoteAdmission(c.invitation, c.pending, c.connected, c.now), c.expected);
    }
    EXPECT_FALSE(fromB.expired(159.999));
    EXPECT_TRUE(fromB.expired(160));
}

TEST(PhoneRemoteMacHold, HoldsTwentySecondsFromTheFirstReconnectingCall) {
    PhoneRemoteMacHold hold;
    // The arguments are active, connected, reconnecting and the present time. A hold carries the
    // time at which it ends, here 0 + 20, not a length.
    EXPECT_EQ(hold.plan(true, false, true, 0), Plan::hold(20));
    EXPECT_EQ(hold.plan(true, false, true, 19.9), Plan::hold(20));
    EXPECT_EQ(hold.plan(true, false, true, 20), Plan::stop());
    EXPECT_EQ(hold.plan(true, false, true, 25), Plan::stop());
    // The start is kept after the hold has run out. Forgetting it would let the next reconnecting
    // call begin another twenty seconds.
    EXPECT_EQ(hold.heldSince(), 0);
    EXPECT_EQ(hold.plan(true, true, false, 26), Plan::serve());
    EXPECT_FALSE(hold.heldSince());
    // Being connected cleared the old start, so a new hold runs from 30 to 50.
    EXPECT_EQ(hold.plan(true, false, true, 30), Plan::hold(50));
    // Neither connected nor reconnecting, or not active: stop and forget.
    EXPECT_EQ(hold.plan(true, false, false, 31), Plan::stop());
    EXPECT_FALSE(hold.heldSince());
    hold.plan(true, false, true, 40);
    // Not being active outweighs being connected, and ends the hold begun at 40.
    EXPECT_EQ(hold.plan(false, true, true, 41), Plan::stop());
    EXPECT_FALSE(hold.heldSince());
}

TEST(PhoneRemoteRetry, WaitsForTheControllerToBeSeen) {
    PhoneRemotePeers<int> peers;
    PhoneRemoteRetry retry;
    EXPECT_EQ(retry.request("A", peers), std::nullopt);
    EXPECT_EQ(retry.waitingFor(), "A");
    EXPECT_FALSE(retry.found("B"));
    EXPECT_EQ(retry.waitingFor(), "A");
    EXPECT_TRUE(retry.found("A"));
    // A match uses up the wait, so a second sighting does not trigger another retry.
    EXPECT_FALSE(retry.found("A"));
    peers.found(7, "A");
    retry.request("B", peers);
    // A is already listed, so its id comes back at once, and the wait for B left by the request
    // before is dropped too.
    EXPECT_EQ(retry.request("A", peers), 7);
    EXPECT_FALSE(retry.waitingFor());
    retry.request("C", peers);
    retry.cancel();
    EXPECT_FALSE(retry.found("C"));
}

TEST(PhoneRemoteSessionSlot, OwnsOnlyTheCurrentObject) {
    struct Session {
        int value = 1;
    };
    PhoneRemoteSessionSlot<Session> slot;
    auto first = slot.begin([] { return std::make_shared<Session>(); });
    EXPECT_FALSE(first.previous);
    EXPECT_TRUE(slot.owns(first.session));
    EXPECT_FALSE(slot.owns(std::make_shared<Session>()));  // equal contents, another object
    auto second = slot.begin([] { return std::make_shared<Session>(); });
    // The replaced session is handed back to the caller, while the slot already disowns it.
    EXPECT_EQ(second.previous, first.session);
    EXPECT_FALSE(slot.owns(first.session));
    EXPECT_EQ(slot.attempt(), 2);
    EXPECT_EQ(slot.end(), second.session);
    EXPECT_FALSE(slot.owns(second.session));
    // The slot is empty now, yet null does not count as its current session.
    EXPECT_FALSE(slot.owns(nullptr));
    EXPECT_FALSE(slot.end());
}

}  // namespace
}  // namespace kavri
