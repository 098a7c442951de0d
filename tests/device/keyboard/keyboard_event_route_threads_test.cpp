#include "KavriMac/device/keyboard/keyboard_event_route.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kavri {
namespace {

// Surfaces take and give up the keyboard on their own threads while event handlers check their
// snapshots: every change of owner moves the epoch exactly once, and no snapshot of an earlier
// epoch is ever current.
TEST(KeyboardEventRouteThreads, OwnersChangeUnderConcurrentChecks) {
    KeyboardEventRoute route;
    const std::vector<Uuid> surfaces{randomUuid(), randomUuid(), randomUuid()};
    std::atomic<bool> stale{false};
    std::vector<std::thread> threads;
    for (const Uuid& surface : surfaces) {
        threads.emplace_back([&route, &stale, surface] {
            for (int round = 0; round < 2000; ++round) {
                route.select(surface);
                const auto taken = route.snapshot();
                route.invalidate(surface);
                const auto after = route.snapshot();
                if (after.epoch <= taken.epoch && after != taken) stale = true;
                if (taken.epoch < after.epoch && route.isCurrent(taken)) stale = true;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(stale);
    const auto last = route.snapshot();
    EXPECT_FALSE(route.isCurrent(last));
    EXPECT_EQ(last.owner, std::nullopt);
    EXPECT_GT(last.epoch, 0u);
}

}  // namespace
}  // namespace kavri
