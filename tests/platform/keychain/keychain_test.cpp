/*
 * Holds an in-memory and a folder-backed keychain to one contract, then checks what only the
 * folder store has to guarantee. The shared tests run once per store, chosen by a boolean
 * parameter, and compare platform-style status codes for finding, adding, updating, removing and
 * listing. The folder tests look at the disk itself: owner-only permissions, refusal of links, and
 * damaged or foreign entries at an item's path. A last test covers the failure that can be
 * injected into the memory store.
 */
#include "platform/keychain/folder_keychain.hpp"
#include "platform/keychain/memory_keychain.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace kavri {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

using testing::TemporaryFolder;

// lstat reports on a link itself instead of its target, so a link cannot pass with the permissions
// of what it points to.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The same contract for both stores.
class KeychainContract : public ::testing::TestWithParam<bool> {
protected:
    // True selects the folder store. Its "items" folder does not exist yet, so the store has to
    // create it.
    void SetUp() override {
        if (GetParam())
            keychain_ = std::make_unique<FolderKeychain>(folder_.path() / "items");
        else
            keychain_ = std::make_unique<MemoryKeychain>();
    }
    // Declared before the keychain and therefore destroyed after it, so the folder store never
    // outlives its directory.
    TemporaryFolder folder_{"kavri-keychain"};
    std::unique_ptr<Keychain> keychain_;
};

TEST_P(KeychainContract, FindAddUpdateDeleteWithThePlatformStatuses) {
    auto& keychain = *keychain_;
    auto access = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    EXPECT_EQ(keychain.find("service", "host").status, KeychainStatus::itemNotFound);
    // Update never creates an item. The add that follows would report a duplicate if this call had
    // stored anything.
    EXPECT_EQ(keychain.update("service", "host", bytes("one"), access), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.remove("service", "host"), KeychainStatus::itemNotFound);

    EXPECT_EQ(keychain.add("service", "host", bytes("one"), access), KeychainStatus::success);
    // The refused add leaves the stored data alone, which is why the find below still gives "one".
    EXPECT_EQ(keychain.add("service", "host", bytes("two"), access), KeychainStatus::duplicateItem);
    auto found = keychain.find("service", "host");
    EXPECT_EQ(found.status, KeychainStatus::success);
    EXPECT_EQ(found.data, bytes("one"));

    // Items are told apart by service and account alike.
    EXPECT_EQ(keychain.find("service", "device").status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.find("other", "host").status, KeychainStatus::itemNotFound);
    // Empty data makes a real item: find returns an empty value with success, not a missing one.
    EXPECT_EQ(keychain.add("service", "device", bytes(""), access), KeychainStatus::success);
    EXPECT_EQ(keychain.find("service", "device").data, bytes(""));

    EXPECT_EQ(keychain.update("service", "host", bytes("two"), access), KeychainStatus::success);
    EXPECT_EQ(keychain.find("service", "host").data, bytes("two"));
    EXPECT_EQ(keychain.remove("service", "host"), KeychainStatus::success);
    EXPECT_EQ(keychain.find("service", "host").status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.find("service", "device").status, KeychainStatus::success);

    // One byte over the limit is refused as a bad parameter, by both stores alike.
    std::vector<std::uint8_t> tooLarge(Keychain::maximumDataBytes + 1);
    EXPECT_EQ(keychain.add("service", "big", tooLarge, access), KeychainStatus::parameterError);
}

TEST_P(KeychainContract, AccountsOfOneService) {
    auto& keychain = *keychain_;
    auto access = KeychainAccessibility::afterFirstUnlock;
    // A service without items answers itemNotFound, not success with an empty list. The same
    // status returns once its last item is removed, as the end of this test shows with "other".
    EXPECT_EQ(keychain.accounts("service").status, KeychainStatus::itemNotFound);
    EXPECT_TRUE(keychain.accounts("service").accounts.empty());
    EXPECT_EQ(keychain.add("service", "b", bytes("1"), access), KeychainStatus::success);
    EXPECT_EQ(keychain.add("service", "a", bytes("2"), access), KeychainStatus::success);
    EXPECT_EQ(keychain.add("other", "c", bytes("3"), access), KeychainStatus::success);
    auto listed = keychain.accounts("service");
    EXPECT_EQ(listed.status, KeychainStatus::success);
    // Added as b, then a, but listed in sorted order. The account under the other service must not
    // appear.
    EXPECT_EQ(listed.accounts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(keychain.remove("other", "c"), KeychainStatus::success);
    EXPECT_EQ(keychain.accounts("other").status, KeychainStatus::itemNotFound);
}

// The names replace the default index, so a failing run shows which store broke the contract.
INSTANTIATE_TEST_SUITE_P(Stores, KeychainContract, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Folder" : "Memory"; });

TEST(FolderKeychain, KeepsItemsPrivateAndSurvivesANewInstance) {
    TemporaryFolder folder{"kavri-keychain"};
    auto items = folder.path() / "nested" / "items";
    {
        FolderKeychain keychain(items);
        ASSERT_EQ(keychain.add("orbitlane.trelmox.pairing.v1", "host", bytes("secret"),
                               KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
                  KeychainStatus::success);
    }
    EXPECT_EQ(modeOf(items), 0700);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(items)) {
        // The lock file belongs to the store but is not an item, so it is not counted.
        if (entry.path().filename() == ".lock") continue;
        ++files;
        EXPECT_EQ(modeOf(entry.path()), 0600);
        // Names and keys never become file names.
        EXPECT_EQ(entry.path().filename().string().find("host"), std::string::npos);
    }
    // Also guards the loop above, whose checks would pass without running if the folder held no
    // item at all.
    EXPECT_EQ(files, 1);
    FolderKeychain reopened(items);
    EXPECT_EQ(reopened.find("orbitlane.trelmox.pairing.v1", "host").data, bytes("secret"));
}

TEST(FolderKeychain, RepairsLooseFolderModeAndRefusesALinkedFolder) {
    TemporaryFolder folder{"kavri-keychain"};
    auto items = folder.path() / "items";
    std::filesystem::create_directory(items);
    ::chmod(items.c_str(), 0755);
    FolderKeychain keychain(items);
    EXPECT_EQ(keychain.add("s", "a", bytes("x"), KeychainAccessibility::afterFirstUnlock), KeychainStatus::success);
    // The folder was loosened to 0755 before the store was made. Using the store brings it back to
    // 0700 instead of failing.
    EXPECT_EQ(modeOf(items), 0700);

    auto link = folder.path() / "link";
    std::filesystem::create_directory_symlink(items, link);
    // The link leads to the folder that really holds this item, so the lookup would succeed if it
    // were followed. The error concerns the link itself and differs from itemNotFound.
    FolderKeychain linked(link);
    EXPECT_EQ(linked.find("s", "a").status, KeychainStatus::ioError);
}

TEST(FolderKeychain, DamagedItemIsAnErrorNotAMissingItem) {
    TemporaryFolder folder{"kavri-keychain"};
    auto items = folder.path() / "items";
    FolderKeychain keychain(items);
    ASSERT_EQ(keychain.add("s", "a", bytes("x"), KeychainAccessibility::afterFirstUnlock), KeychainStatus::success);
    for (const auto& entry : std::filesystem::directory_iterator(items)) {
        if (entry.path().filename() == ".lock") continue;
        // Cutting the file to three bytes leaves it present but unusable. Callers need this kept
        // apart from a missing item, or they would take damaged data for data never stored.
        std::filesystem::resize_file(entry.path(), 3);
    }
    EXPECT_EQ(keychain.find("s", "a").status, KeychainStatus::decodeError);
}

// What stands at an item's path instead of an item file is refused at once, never waited on.
TEST(FolderKeychain, RefusesWhatIsNotAnItemFileWithoutBlocking) {
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::int32_t status;
    };
    // Opening a FIFO for reading normally waits for a writer, so a store that did so would hang
    // this test instead of failing it. The link row points at the genuine item under its ".kept"
    // name, so only the link can be at fault. The nested JSON is balanced and names the right
    // service and account, which leaves its depth as the reason for refusal.
    const Row rows[] = {
        {"FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, KeychainStatus::decodeError},
        {"directory", [](const auto& path) { std::filesystem::create_directory(path); }, KeychainStatus::decodeError},
        {"link to an item", [](const auto& path) { std::filesystem::create_symlink(path.string() + ".kept", path); },
         KeychainStatus::ioError},
        {"JSON nested too deeply",
         [](const auto& path) {
             std::ofstream(path) << "{\"deep\":" << std::string(100000, '[') << std::string(100000, ']')
                                 << ",\"service\":\"s\",\"account\":\"a\",\"data\":\"eA==\"}";
         },
         KeychainStatus::decodeError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder folder{"kavri-keychain"};
        auto items = folder.path() / "items";
        FolderKeychain keychain(items);
        ASSERT_EQ(keychain.add("s", "a", bytes("x"), KeychainAccessibility::afterFirstUnlock), KeychainStatus::success);
        // The test does not know how the store names its files, so it lets the store write a real
        // item and finds that by its extension. The assertion below stops the row if none was
        // found.
        std::filesystem::path item;
        for (const auto& entry : std::filesystem::directory_iterator(items)) {
            if (entry.path().extension() == ".item") item = entry.path();
        }
        ASSERT_FALSE(item.empty());
        // The item is moved rather than deleted: this frees its path for the row's replacement and
        // gives the link row a valid target.
        std::filesystem::rename(item, item.string() + ".kept");
        row.make(item);
        auto found = keychain.find("s", "a");
        EXPECT_EQ(found.status, row.status);
        EXPECT_FALSE(found.data);
    }
}

TEST(MemoryKeychain, InjectedFailureAnswersEveryCall) {
    MemoryKeychain keychain;
    // Every call answers with this status until it is cleared. The same add succeeds afterwards
    // instead of reporting a duplicate, so the failed one stored nothing.
    keychain.setFailure(-34018);
    EXPECT_EQ(keychain.find("s", "a").status, -34018);
    EXPECT_EQ(keychain.accounts("s").status, -34018);
    EXPECT_EQ(keychain.add("s", "a", bytes("x"), KeychainAccessibility::afterFirstUnlock), -34018);
    keychain.setFailure(std::nullopt);
    EXPECT_EQ(keychain.add("s", "a", bytes("x"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              KeychainStatus::success);
    // The accessibility is kept as it was passed in. The failed add above asked for a different
    // one, so this also shows which call made the item.
    EXPECT_EQ(keychain.item("s", "a")->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
}

}  // namespace
}  // namespace kavri
