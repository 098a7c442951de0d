/*
 * Lets two threads publish and withdraw records while a browser reports on a queue served by a
 * pool of three threads. The browser is set up, started and cancelled on its own queue; its
 * handler passes the latest count to the test thread under a mutex and condition variable. The
 * test joins the publishers, waits for the final count, then stops the browser before withdrawing
 * the rest.
 */
#include "platform/network/service_registry.hpp"

#include "core/asio_queue.hpp"
#include "core/io_pool.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdlib.h>
#include <thread>

namespace kavri {
namespace {

namespace fs = std::filesystem;

// Advertisements change from several threads while a browser on a queue of the pool reports:
// every report arrives on the browser's queue, and the last one shows what is published.
TEST(ServiceRegistryThreads, BrowserOnAPoolQueueSeesChangesFromOtherThreads) {
    std::string pattern = (fs::temp_directory_path() / "kavri-registry-threads-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    auto registry = ServiceRegistry::inFolder(pattern);
    IoPool pool(3);
    auto queue = std::make_shared<AsioQueue>("orbitlane.kavri.test.browser", pool.context());

    // Guards `latest` and `offQueue`, which the handler writes on a pool thread and the test
    // thread reads.
    std::mutex lock;
    std::condition_variable changed;
    std::size_t latest = 0;
    bool offQueue = false;
    auto browser = ServiceBrowser::make(registry, "_kavri._tcp");
    queue->post([&] {
        browser->setResultsHandler([&](const std::vector<ServiceRecord>& results) {
            std::lock_guard guard(lock);
            offQueue = offQueue || !queue->isCurrent();
            latest = results.size();
            changed.notify_all();
        });
        browser->start(queue);
    });

    constexpr int perThread = 5;
    // One list for each thread, so they need no lock; the test reads them only after the joins.
    std::vector<std::unique_ptr<ServiceRegistry::Advertisement>> kept[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto made = registry->advertise("_kavri._tcp", "Host", {"127.0.0.1", static_cast<std::uint16_t>(1000 + i)}, {});
                // Keeps i = 0, 2 and 4, so three for each thread and six in all; the others are
                // withdrawn as `made` goes out of scope.
                if (i % 2 == 0) kept[t].push_back(std::move(made));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const std::size_t expected = kept[0].size() + kept[1].size();
    {
        std::unique_lock guard(lock);
        // The predicate is checked before waiting, so a report that came earlier is not missed.
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return latest == expected; }));
        EXPECT_FALSE(offQueue);
    }
    std::promise<void> stopped;
    queue->post([&] {
        browser->cancel();
        stopped.set_value();
    });
    // Waits so that the cancellation has run before the records and the folder go away.
    stopped.get_future().wait();
    for (auto& list : kept) list.clear();
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
}

}  // namespace
}  // namespace kavri
