#include "KavriMac/device/pairing/direct_pairing_client_adapter.hpp"
#include "KavriMac/device/pairing/direct_pairing_host_adapter.hpp"
#include "KavriMac/direct/memory_direct_peer_store.hpp"
#include "core/asio_queue.hpp"
#include "core/io_pool.hpp"
#include "pairing_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kavri {
namespace {

using Out = DirectPairingOutput;
const DirectFeature::Environment directOn{{"KAVRI_DIRECT", "1"}};

// What the drivers report from their queues, for the test thread to wait on.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::uint16_t> port;
    std::vector<Out> host;
    std::vector<Out> device;
    int windowsClosed = 0;

    template <typename Done>
    bool waitFor(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(); });
    }
    void update(const std::function<void()>& change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
    std::optional<std::string> code() {
        for (const auto& output : device)
            if (output.kind() == Out::Kind::showCode) return output.code();
        return std::nullopt;
    }
};

TEST(DirectPairingThreads, DriversOnTheirOwnQueuesPairOverLoopback) {
    // Outlives the pool, whose threads may still be leaving a callback when the test ends.
    Reports reports;
    // A pool of the test's own: its threads end with the test, and with them OpenSSL's
    // per-thread state.
    IoPool pool(4);
    auto hostQueue = std::make_shared<AsioQueue>("orbitlane.kavri.pairing.host", pool.context());
    auto deviceQueue = std::make_shared<AsioQueue>("orbitlane.kavri.pairing.device", pool.context());
    auto hostStore = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::host);
    auto deviceStore = std::make_shared<MemoryDirectPeerStore>(DirectPeerRole::client);
    MemoryUserDefaults defaults;
    auto removed = std::make_shared<DirectRemovedPeerStore>(defaults);

    auto host = DirectPairingHostAdapter::make(hostQueue, hostStore, removed, [] { return testing::makeHost(); },
                                               {.loopbackOnly = true, .environment = directOn, .io = &pool.context()});
    auto device = DirectPairingClientAdapter::make(deviceQueue, deviceStore, testing::makeClient(),
                                             {.environment = directOn, .io = &pool.context()});
    // Set on the test thread before anything runs on the queues.
    host->onListening = [&](std::uint16_t port) { reports.update([&] { reports.port = port; }); };
    host->onOutput = [&](const Out& output) { reports.update([&] { reports.host.push_back(output); }); };
    host->onWindowClosed = [&] { reports.update([&] { ++reports.windowsClosed; }); };
    device->onOutput = [&](const Out& output) { reports.update([&] { reports.device.push_back(output); }); };

    host->open();
    ASSERT_TRUE(reports.waitFor([&] { return reports.port.has_value(); }));
    device->connect({"127.0.0.1", *reports.port});
    ASSERT_TRUE(reports.waitFor([&] { return reports.code() && !reports.host.empty(); }));
    std::string code;
    reports.update([&] { code = *reports.code(); });
    host->userEntered(code);
    ASSERT_TRUE(reports.waitFor([&] { return reports.windowsClosed == 1 && reports.device.size() == 2; }));

    auto hostSide = hostStore->all();
    auto deviceSide = deviceStore->all();
    ASSERT_EQ(hostSide.size(), 1u);
    ASSERT_EQ(deviceSide.size(), 1u);
    EXPECT_EQ(hostSide[0].key, deviceSide[0].key);
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.host.back(), Out::paired(hostSide[0]));
    EXPECT_EQ(reports.device.back(), Out::paired(deviceSide[0]));

    // Dropped adapters stop; their queues may still hold work that finds them gone.
    host.reset();
    device.reset();
}

}  // namespace
}  // namespace kavri
