#include "KavriMac/device/direct/direct_browser.hpp"

#include "core/asio_queue.hpp"
#include "tests/platform/network/service_registry_fixture.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using DirectBrowserThreadTest = testing::ServiceRegistryFixture;

// The owner reads the state from its own thread while the browser's queue runs on the pool:
// each answer comes after the start or stop queued before it.
TEST_F(DirectBrowserThreadTest, IsBrowsingWaitsForTheBrowsersQueue) {
    auto browserQueue = std::make_shared<AsioQueue>("test.kavri.direct-browser");
    auto browser = DirectBrowser::make(browserQueue, {}, {{"KAVRI_DIRECT", "1"}}, registry);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        browser->start();
        EXPECT_TRUE(browser->isBrowsing());
        browser->stop();
        EXPECT_FALSE(browser->isBrowsing());
    }
}

}  // namespace
}  // namespace kavri
