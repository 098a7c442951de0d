/*
 * Publishes, updates and withdraws service records through a registry kept in a folder, and checks
 * what lookups and a browser then see. The fixture gives each test its own temporary folder; a
 * second registry object on that folder plays another process. An advertisement is a handle that
 * keeps its record published, so tests hold it for as long as the record should be found. Browser
 * reports arrive through a manual queue, so the test decides when they run and when virtual time
 * passes.
 */
#include "platform/network/service_registry.hpp"

#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"
#include "tests/platform/network/service_registry_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kavri {
namespace {

namespace fs = std::filesystem;

using ServiceRegistryTest = testing::ServiceRegistryFixture;

TEST_F(ServiceRegistryTest, AdvertisementIsFoundUpdatedAndWithdrawn) {
    auto advertisement = registry->advertise("_kavri._tcp", "Studio", {"127.0.0.1", 49523}, {{"v", "1"}});
    auto found = registry->lookup("_kavri._tcp");
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0], (ServiceRecord{"Studio", "_kavri._tcp", {"127.0.0.1", 49523}, {{"v", "1"}}}));
    EXPECT_TRUE(registry->lookup("_other._tcp").empty());
    // Another registry object on the same folder, as another process would have, sees it too.
    EXPECT_EQ(ServiceRegistry::inFolder(folder)->lookup("_kavri._tcp"), found);

    // Asserted because the next line reads the new key with `at`, which throws if the key is
    // missing.
    ASSERT_TRUE(advertisement->update({{"v", "1"}, {"pp", "7"}}));
    EXPECT_EQ(registry->lookup("_kavri._tcp")[0].txt.at("pp"), "7");
    advertisement->cancel();
    EXPECT_TRUE(registry->lookup("_kavri._tcp").empty());
    // Once cancelled, the handle refuses updates by returning false, so a late update cannot bring
    // the record back.
    EXPECT_FALSE(advertisement->update({}));

    auto dropped = registry->advertise("_kavri._tcp", "", {"127.0.0.1", 1}, {});
    EXPECT_FALSE(registry->lookup("_kavri._tcp").at(0).name.empty());  // the computer's name
    // Destroying the handle withdraws the record just as `cancel` does above.
    dropped.reset();
    EXPECT_TRUE(registry->lookup("_kavri._tcp").empty());
}

TEST_F(ServiceRegistryTest, TypesMustBeServiceNames) {
    // In order: empty, no leading underscore, nothing after the underscore, a protocol other than
    // TCP or UDP, a slash, a space, and no protocol at all. The type also names a folder below the
    // registry's, so a slash would turn one folder name into a longer path.
    for (std::string type : {"", "kavri._tcp", "_._tcp", "_kavri._sctp", "_../x._tcp", "_ka vri._tcp", "_kavri"}) {
        SCOPED_TRACE(type);
        try {
            registry->advertise(type, "Studio", {"127.0.0.1", 1}, {});
            // Reached only if `advertise` returned; it records the failure without leaving the
            // loop, so the remaining types are still tried.
            ADD_FAILURE() << "advertised";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "Invalid service type");
        }
        // Looking up a bad type is not an error: it gives an empty list where `advertise` throws.
        EXPECT_TRUE(registry->lookup(type).empty());
    }
    EXPECT_TRUE(ServiceRegistry::isValidType("_kavri._udp"));
}

TEST_F(ServiceRegistryTest, AdvertisementsAreWrittenOnlyIntoFoldersOfOurOwn) {
    // A type folder that is a link to somewhere else, as another user could plant one.
    auto elsewhere = folder / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, folder / "_kavri._tcp");
    auto linkedRoot = folder / "linked-root";
    fs::create_directory_symlink(elsewhere, linkedRoot);
    // With `folder` the type folder is the link; with `linkedRoot` the registry folder itself is
    // one. Both must be refused.
    for (const auto& registryFolder : {folder, linkedRoot}) {
        SCOPED_TRACE(registryFolder.filename().string());
        try {
            ServiceRegistry::inFolder(registryFolder)->advertise("_kavri._tcp", "Studio", {"127.0.0.1", 1}, {});
            ADD_FAILURE() << "advertised";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "Service advertisement failed");
        }
    }
    // Throwing is not enough, since a file or folder might be created before the failure. Both
    // links lead here, so one check covers both cases.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // A registry folder that does not exist yet is made, with its parents.
    auto nested = ServiceRegistry::inFolder(folder / "a" / "b");
    // The handle is kept in a variable because a discarded one would withdraw the record before
    // the lookup.
    auto made = nested->advertise("_kavri._udp", "Studio", {"127.0.0.1", 1}, {});
    EXPECT_EQ(nested->lookup("_kavri._udp").size(), 1U);
    // The mask includes the set-id and sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(fs::status(folder / "a" / "b" / "_kavri._udp").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ServiceRegistryTest, UnreadableAndOrphanedRecordsAreLeftOut) {
    // Advertised first because this also creates the type folder, which the raw writes below need:
    // `ofstream` makes no directories.
    auto kept = registry->advertise("_kavri._tcp", "Kept", {"127.0.0.1", 2}, {});
    // A process that ended without withdrawing its record.
    pid_t child = fork();
    // `_exit` skips destructors and stdio flushing, so the child leaves the parent's test state
    // and output alone.
    if (child == 0) _exit(0);
    int status = 0;
    // Until it is reaped, an ended child still holds its pid; after this the number belongs to no
    // process of this test.
    waitpid(child, &status, 0);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder / "_kavri._tcp" / name) << text;
    };
    // Well formed and with a valid port, so the ended process is what rules it out.
    write("orphan.json", R"({"name":"Gone","type":"_kavri._tcp","host":"127.0.0.1","port":3,"txt":{},"pid":)" +
                             std::to_string(child) + "}");
    write("broken.json", "{\"name\":");
    // Port 0 is the fault here. Pid 1 exists while the system runs, so a dead process is not why
    // this record is dropped.
    write("wrong.json", R"({"name":"X","type":"_kavri._tcp","host":"h","port":0,"txt":{},"pid":1})");
    write("numbers.json", R"({"name":"X","type":"_kavri._tcp","host":"h","port":5,"txt":{"v":1},"pid":1})");
    write("huge.json", std::string(ServiceRegistry::maximumRecordBytes + 1, ' '));
    // 1e300 fits no integer type, and converting such a double to one is undefined behaviour in
    // C++, so the range has to be checked first.
    write("floating.json", R"({"name":"X","type":"_kavri._tcp","host":"h","port":1e300,"txt":{},"pid":1e300})");
    write("fraction.json", R"({"name":"X","type":"_kavri._tcp","host":"h","port":80.5,"txt":{},"pid":1})");
    write("negative.json", R"({"name":"X","type":"_kavri._tcp","host":"h","port":-80,"txt":{},"pid":1})");
    // This is 2^64 - 1: it fits an unsigned 64-bit number but would turn into -1 as a signed pid.
    write("huge-pid.json", R"({"name":"X","type":"_kavri._tcp","host":"h","port":80,"txt":{},"pid":18446744073709551615})");
    // Valid in itself, but its type disagrees with the folder it lies in.
    write("other-type.json", R"({"name":"X","type":"_other._tcp","host":"h","port":80,"txt":{},"pid":1})");
    auto found = registry->lookup("_kavri._tcp");
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].name, "Kept");
}

TEST_F(ServiceRegistryTest, BrowserReportsEveryChangeOnItsQueue) {
    std::vector<std::vector<ServiceRecord>> reports;
    auto browser = ServiceBrowser::make(registry, "_kavri._tcp");
    browser->setResultsHandler([&](const std::vector<ServiceRecord>& results) { reports.push_back(results); });
    browser->start(queue);
    // `start` does not call the handler directly; the first report waits for the queue to run.
    EXPECT_TRUE(reports.empty());
    queue->run();
    // The first report comes even when nothing is advertised, so an owner learns that the list is
    // empty.
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_TRUE(reports[0].empty());

    // A change made through the browser's own registry object is reported without any time
    // passing.
    auto advertisement = registry->advertise("_kavri._tcp", "Studio", {"127.0.0.1", 4}, {});
    queue->run();
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[1].size(), 1U);

    // Another process's advertisement is seen at the next rescan; an unchanged list is not told.
    auto elsewhere = ServiceRegistry::inFolder(folder)->advertise("_kavri._tcp", "Other", {"127.0.0.1", 5}, {});
    queue->run();
    EXPECT_EQ(reports.size(), 2U);
    queue->advance(ServiceBrowser::rescanInterval);
    queue->run();
    ASSERT_EQ(reports.size(), 3U);
    EXPECT_EQ(reports[2].size(), 2U);
    // Three more intervals pass with the same two records, and the count of reports stays at 3.
    queue->advance(ServiceBrowser::rescanInterval * 3);
    EXPECT_EQ(reports.size(), 3U);

    browser->cancel();
    // Withdrawing after the cancellation changes the list, so a browser still at work would have
    // something to report.
    advertisement.reset();
    queue->advance(ServiceBrowser::rescanInterval * 2);
    queue->run();
    EXPECT_EQ(reports.size(), 3U);
}

}  // namespace
}  // namespace kavri
