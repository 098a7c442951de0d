/*
 * Decides whether an older folder is moved to become the download folder, and carries out that
 * move on disk. plan() is checked with made-up paths and flags, while prepare() works in a
 * temporary home where the moved files can be read back.
 */
#include "KavriMac/clipboard/download_folder.hpp"
#include "temporary_home.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(ClipboardFolder, PlansTheTakeOver) {
    std::filesystem::path downloads = "/u/Downloads";
    // The first flag says that the target exists, which rules out a move whatever the list holds.
    // The list's flags match the older names by position: Tarnholt first, Glimmerot second.
    EXPECT_EQ(Clipboard::Folder::plan(downloads, true, {true, true}),
              (Clipboard::Folder::Plan{downloads / "Kavri", std::nullopt}));
    EXPECT_EQ(Clipboard::Folder::plan(downloads, false, {true, true}).move, downloads / "Tarnholt");
    EXPECT_EQ(Clipboard::Folder::plan(downloads, false, {false, true}).move, downloads / "Glimmerot");
    // A flag set in third place leads to no move.
    EXPECT_EQ(Clipboard::Folder::plan(downloads, false, {false, false, true}).move, std::nullopt);
    EXPECT_EQ(Clipboard::Folder::plan(downloads, false, {}).move, std::nullopt);
}

using ClipboardFolderDisk = TemporaryHome;

TEST_F(ClipboardFolderDisk, MovesTheFirstLegacyFolderOnly) {
    write(downloads() / "Tarnholt" / "old.txt", "old");
    write(downloads() / "Glimmerot" / "older.txt", "older");
    EXPECT_EQ(Clipboard::Folder::prepare(downloads()), folder());
    EXPECT_EQ(read(folder() / "old.txt"), "old");
    EXPECT_TRUE(std::filesystem::exists(downloads() / "Glimmerot" / "older.txt"));
    // The folder is moved, not copied, so its old name must be gone.
    EXPECT_FALSE(std::filesystem::exists(downloads() / "Tarnholt"));
    // Once the folder exists no legacy folder is touched again.
    std::filesystem::create_directory(downloads() / "Tarnholt");
    Clipboard::Folder::prepare(downloads());
    EXPECT_TRUE(std::filesystem::exists(downloads() / "Tarnholt"));
}

TEST_F(ClipboardFolderDisk, TakesOverTheSecondWhenTheFirstIsMissing) {
    write(downloads() / "Glimmerot" / "older.txt", "older");
    Clipboard::Folder::prepare(downloads());
    EXPECT_EQ(read(folder() / "older.txt"), "older");
}

TEST_F(ClipboardFolderDisk, IgnoresPlainFiles) {
    // A plain file under an older name is not taken over, and prepare() does not create the target
    // folder in its place.
    write(downloads() / "Glimmerot", "not a folder");
    Clipboard::Folder::prepare(downloads());
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_TRUE(std::filesystem::is_regular_file(downloads() / "Glimmerot"));

    // Whatever occupies the target path blocks the move, even a file, and prepare() still returns
    // that path.
    write(folder(), "a file named like the folder");
    std::filesystem::create_directory(downloads() / "Tarnholt");
    EXPECT_EQ(Clipboard::Folder::prepare(downloads()), folder());
    EXPECT_TRUE(std::filesystem::is_directory(downloads() / "Tarnholt"));
}

}  // namespace
}  // namespace kavri
