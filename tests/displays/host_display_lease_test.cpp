/*
 * Pins down the contract between a display lease, the callbacks it is built from and the authority
 * that guards window recovery. Recovery runs while the authority is active, the revoke action runs
 * at most once, and the release action runs at destruction, after any revocation. The authority
 * may be shared with other code or passed as null. Callbacks record or count their calls, so the
 * tests check order as well as results.
 */
#include "KavriMac/media/host_display_lease.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kavri {
namespace {

TEST(HostWindowRecoveryAuthorityTest, RevokedAuthorityRunsNothing) {
    HostWindowRecoveryAuthority authority;
    EXPECT_TRUE(authority.isActive());
    int calls = 0;
    // The comma operator counts the call and then yields the constant, so the result shows that
    // perform passes on the answer of the change, and the count shows whether it ran at all.
    EXPECT_TRUE(authority.perform([&] { return ++calls, true; }));
    EXPECT_FALSE(authority.perform([&] { return ++calls, false; }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(authority.revoke());
    EXPECT_FALSE(authority.revoke());
    EXPECT_FALSE(authority.isActive());
    EXPECT_FALSE(authority.perform([&] { return ++calls, true; }));
    EXPECT_EQ(calls, 2);
}

TEST(HostWindowRecoveryAuthorityTest, RevocationDoesNotWaitForAChangeInProgress) {
    HostWindowRecoveryAuthority authority;
    std::promise<void> entered, leave;
    auto writer = std::async(std::launch::async, [&] {
        // The change signals entered and then blocks on leave, so the revocation below must come
        // while it is running. If revoke waited for it, leave would never be set and the test
        // would hang.
        return authority.perform([&] {
            entered.set_value();
            leave.get_future().wait();
            return true;
        });
    });
    entered.get_future().wait();
    EXPECT_TRUE(authority.revoke()) << "returns while the change still runs";
    leave.set_value();
    EXPECT_TRUE(writer.get()) << "the change that passed the check finishes";
    EXPECT_FALSE(authority.perform([] { return true; }));
}

TEST(HostDisplayLeaseTest, RevokeRunsOnceAndReleaseFollowsIt) {
    std::vector<std::string> events;
    {
        HostDisplayLease lease(
            7, [] { return RemoteDisplayState{RemoteDisplayMode::extended, RemoteDisplayStatus::ready}; }, nullptr,
            [&] {
                events.push_back("recover");
                return HostWindowRecoveryResult{3, 1, HostWindowRecoveryStatus::unavailable};
            },
            [&] { events.push_back("revoke"); }, [](int, int) { return true; }, [&] { events.push_back("release"); });
        EXPECT_EQ(lease.displayID(), 7u);
        EXPECT_EQ(lease.recoverWindows()(), (HostWindowRecoveryResult{3, 1, HostWindowRecoveryStatus::unavailable}));
        lease.revokeRecoveryAuthority();
        lease.revokeRecoveryAuthority();
        // The callback would have answered 3 and 1; the zeros come from the lease, which no longer
        // calls it.
        EXPECT_EQ(lease.recoverWindows()(), (HostWindowRecoveryResult{0, 0, HostWindowRecoveryStatus::unavailable}));
        EXPECT_EQ(events, (std::vector<std::string>{"recover", "revoke"}));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"recover", "revoke", "release"}));
}

TEST(HostDisplayLeaseTest, ReleaseWithoutRevocationRevokesFirst) {
    std::vector<std::string> events;
    auto authority = std::make_shared<HostWindowRecoveryAuthority>();
    {
        // No explicit revocation happens in this scope, so destruction has to revoke before it
        // releases.
        HostDisplayLease lease(
            7, {}, authority, {}, [&] { events.push_back("revoke"); }, {}, [&] { events.push_back("release"); });
        EXPECT_FALSE(lease.recoverWindows()) << "no recovery given, none offered";
        EXPECT_FALSE(lease.resize());
    }
    EXPECT_EQ(events, (std::vector<std::string>{"revoke", "release"}));
    EXPECT_FALSE(authority->isActive());
}

TEST(HostDisplayLeaseTest, AuthorityRevokedElsewhereSkipsTheRevokeAction) {
    auto authority = std::make_shared<HostWindowRecoveryAuthority>();
    int revokes = 0, releases = 0, recoveries = 0;
    {
        HostDisplayLease lease(
            7, {}, authority,
            [&] {
                ++recoveries;
                return HostWindowRecoveryResult{};
            },
            [&] { ++revokes; }, {}, [&] { ++releases; });
        // The lease did not make this revocation, so its own revoke action stays unused even at
        // destruction, while the release still runs.
        authority->revoke();
        EXPECT_EQ(lease.recoverWindows()().status, HostWindowRecoveryStatus::unavailable);
    }
    EXPECT_EQ(recoveries, 0);
    EXPECT_EQ(revokes, 0);
    EXPECT_EQ(releases, 1);
}

TEST(HostDisplayLeaseTest, ConcurrentRevocationsRunTheRevokeActionOnce) {
    std::atomic<int> revokes{0};
    auto lease = std::make_shared<HostDisplayLease>(7, HostDisplayLease::StateReader{}, nullptr,
                                                    HostDisplayLease::Recovery{}, [&] { ++revokes; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([lease] { lease->revokeRecoveryAuthority(); });
    for (auto& thread : threads) thread.join();
    // With the threads joined this drops the last reference, so destruction is a fifth chance to
    // revoke and must find it done.
    lease.reset();
    EXPECT_EQ(revokes.load(), 1);
}

}  // namespace
}  // namespace kavri
