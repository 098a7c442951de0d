/*
 * Checks that each temporary folder is distinct, private to its user and removed with its
 * contents, that removal copes with links and with a folder already gone, and that a failed
 * creation throws. Owners end their lives inside the test, through a block or an optional's reset,
 * so the disk can be examined afterwards.
 */
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace kavri::testing {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFolder, MakesAPrivateFolderOfItsOwnAndRemovesItWithItsContents) {
    fs::path kept;
    {
        const TemporaryFolder folder("kavri-folder-test");
        // The same prefix twice, so only the suffix can keep the two apart.
        const TemporaryFolder other("kavri-folder-test");
        // A copy, because path() returns a reference into an object that is gone by the final
        // check.
        kept = folder.path();
        EXPECT_NE(folder.path(), other.path());
        EXPECT_EQ(folder.path().parent_path(), fs::temp_directory_path());
        EXPECT_EQ(folder.path().filename().string().rfind("kavri-folder-test-", 0), 0u);
        EXPECT_EQ(folder.path().filename().string().size(), std::string("kavri-folder-test-XXXXXX").size());
        ASSERT_TRUE(fs::is_directory(folder.path()));
        EXPECT_EQ(fs::status(folder.path()).permissions() & fs::perms::all, fs::perms::owner_all);

        fs::create_directories(folder.path() / "nested" / "deeper");
        std::ofstream(folder.path() / "nested" / "deeper" / "file") << "x";
    }
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
}

// A folder gone before its owner is no error, and a link inside is removed, never followed.
TEST(TemporaryFolder, RemovalNeverThrowsNorFollowsALink) {
    const TemporaryFolder outside("kavri-folder-test");
    std::ofstream(outside.path() / "keep") << "keep";
    {
        std::optional<TemporaryFolder> folder;
        folder.emplace("kavri-folder-test");
        fs::create_directory_symlink(outside.path(), folder->path() / "link");
        EXPECT_NO_THROW(folder.reset());
    }
    EXPECT_TRUE(fs::exists(outside.path() / "keep"));

    std::optional<TemporaryFolder> gone;
    gone.emplace("kavri-folder-test");
    fs::remove_all(gone->path());
    EXPECT_NO_THROW(gone.reset());
}

TEST(TemporaryFolder, AFolderThatCannotBeMadeIsAnErrorNamingIt) {
    const TemporaryFolder parent("kavri-folder-test");
    // The constructor appends the prefix to the temporary folder, so this relative path leads into
    // a parent that does not exist, which mkdtemp does not create.
    const auto prefix = (parent.path() / "missing" / "kavri-x").lexically_relative(fs::temp_directory_path());
    try {
        TemporaryFolder folder(prefix.string());
        ADD_FAILURE() << "made " << folder.path();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot make the temporary folder " +
                                                 (parent.path() / "missing" / "kavri-x").string() +
                                                 "-XXXXXX: No such file or directory");
    }
    EXPECT_TRUE(fs::is_empty(parent.path()));
}

}  // namespace
}  // namespace kavri::testing
