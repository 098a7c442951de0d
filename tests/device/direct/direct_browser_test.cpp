/*
 * Checks the browser that turns advertised service records into a list of hosts. The fixture
 * supplies a registry and a manually driven queue, so an advertisement or a change shows up once
 * the queue runs. Each publication goes through onChange and is appended to lists, so the tests
 * can check both how often the browser publishes and what. Records can also be handed in directly
 * through consume.
 */
#include "KavriMac/device/direct/direct_browser.hpp"

#include "core/manual_queue.hpp"
#include "platform/network/service_registry.hpp"
#include "tests/platform/network/service_registry_fixture.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

const Uuid first = *parseUuid("11111111-0000-4000-8000-000000000000");
const Uuid second = *parseUuid("22222222-0000-4000-8000-000000000000");

DirectTXT::Record txt(const Uuid& id) { return DirectTXT::record(id, "Studio", "mac", false, std::nullopt); }

class DirectBrowserTest : public testing::ServiceRegistryFixture {
protected:
    // The default environment switches the feature on; tests pass another one to see it off.
    std::shared_ptr<DirectBrowser> browser(DirectFeature::Environment environment = {{"KAVRI_DIRECT", "1"}},
                                           std::set<Uuid> paired = {}) {
        auto made = DirectBrowser::make(queue, std::move(paired), std::move(environment), registry);
        made->onChange = [this](const std::vector<DirectHost>& hosts) { lists.push_back(hosts); };
        return made;
    }

    // One entry for each onChange call, oldest first.
    std::vector<std::vector<DirectHost>> lists;
};

TEST_F(DirectBrowserTest, SwitchedOffItNeverBrowses) {
    // Missing, "0" and "true" all leave the feature off.
    for (const DirectFeature::Environment& environment :
         {DirectFeature::Environment{}, {{"KAVRI_DIRECT", "0"}}, {{"KAVRI_DIRECT", "true"}}}) {
        auto made = browser(environment);
        made->start();
        queue->run();
        auto advertisement = registry->advertise("_kavri._tcp", "Studio", {"127.0.0.1", 1}, txt(first));
        queue->advance(2);
        EXPECT_FALSE(made->isBrowsing());
        EXPECT_TRUE(lists.empty());
    }
}

TEST_F(DirectBrowserTest, PublishesValidHostsInIdOrderWithTheirPairedFlag) {
    auto bad = txt(*parseUuid("abcdef12-0000-4000-8000-000000000000"));
    bad["id"] = "ABCDEF12-0000-4000-8000-000000000000";  // not the lower-case form
    auto a = registry->advertise("_kavri._tcp", "B", {"127.0.0.1", 2}, txt(second));
    auto b = registry->advertise("_kavri._tcp", "A", {"127.0.0.1", 1}, txt(first));
    auto c = registry->advertise("_kavri._tcp", "C", {"127.0.0.1", 3}, bad);
    auto made = browser();
    made->start();
    // A second start must not cause a second publication, as the size of 1 below shows.
    made->start();
    queue->run();
    EXPECT_TRUE(made->isBrowsing());
    ASSERT_EQ(lists.size(), 1U);
    // Three records were advertised, but the one with the upper-case id is left out. The other two
    // come in id order although the second was advertised first.
    ASSERT_EQ(lists[0].size(), 2U);
    EXPECT_EQ(lists[0][0].id, first);
    EXPECT_EQ(lists[0][0].endpoint, (NetworkEndpoint{"127.0.0.1", 1}));
    EXPECT_EQ(lists[0][1].id, second);
    EXPECT_FALSE(lists[0][0].paired);

    // A change of the paired ids alone publishes the list again, without a new browse result.
    made->updatePairedIDs({second});
    queue->run();
    ASSERT_EQ(lists.size(), 2U);
    EXPECT_FALSE(lists[1][0].paired);
    EXPECT_TRUE(lists[1][1].paired);

    // Changes are published as the browse sees them; after a stop nothing more.
    b.reset();
    queue->run();
    ASSERT_EQ(lists.size(), 3U);
    EXPECT_EQ(lists[2].size(), 1U);
    made->stop();
    queue->run();
    EXPECT_FALSE(made->isBrowsing());
    a.reset();
    queue->advance(3);
    EXPECT_EQ(lists.size(), 3U);
    // After the stop, neither a withdrawn record nor new paired ids may publish.
    made->updatePairedIDs({});
    queue->run();
    EXPECT_EQ(lists.size(), 3U);
}

TEST_F(DirectBrowserTest, ConsumedRecordsArePublishedLikeBrowseResults) {
    // The environment is empty and start is never called: consume works without a running browse.
    auto made = browser({}, {first});
    auto withPort = txt(second);
    // The leading zero is accepted and the port reads as 80.
    withPort["pp"] = "080";
    auto longName = txt(first);
    longName["n"] = std::string(64, 'n');
    // The first and third records share an id. The one with the 64-character name must not supply
    // the endpoint, so host "c" is expected.
    made->consume({{longName, {"a", 1}}, {withPort, {"b", 2}}, {txt(first), {"c", 3}}});
    queue->run();
    ASSERT_EQ(lists.size(), 1U);
    ASSERT_EQ(lists[0].size(), 2U);
    EXPECT_EQ(lists[0][0].endpoint.host, "c");
    EXPECT_TRUE(lists[0][0].paired);
    EXPECT_EQ(lists[0][1].pairingPort, std::uint16_t{80});
}

}  // namespace
}  // namespace kavri
