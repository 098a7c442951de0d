/*
 * Checks how stored values read as booleans, and how the file-backed store saves, rereads and
 * protects its JSON file. Changes reach the disk as they are made, so a second store opened on the
 * same path sees them while the first is still alive. A file that cannot be used reads as an empty
 * store and stays in place until the first change, which moves it to a sibling path ending in
 * ".unreadable" and writes a fresh file. Each file test works in its own temporary folder.
 */
#include "platform/defaults/user_defaults.hpp"

#include "core/strict_json.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace kavri {
namespace {

// The members are initialised in the order they are declared, and each path is built from the one
// before, so they must not be reordered. The Preferences folder does not exist at first; a test
// either creates it or relies on the store to do so.
class FileDefaultsTest : public ::testing::Test {
protected:
    const testing::TemporaryFolder temporary_{"kavri-defaults"};
    const std::filesystem::path folder_ = temporary_.path();
    const std::filesystem::path path_ = folder_ / "Preferences" / "defaults.json";
};

TEST(UserDefaults, BooleansFromStoredValues) {
    MemoryUserDefaults defaults;
    struct Row {
        const char* name;
        nlohmann::json value;
        bool expected;
    };
    // Numbers count as true when they are not zero, fractions included, so 0.5 is true. Text is
    // never parsed for a meaning: "YES" reads as false, and so do null and a missing key.
    const Row rows[] = {{"true", true, true},   {"false", false, false}, {"1", 1, true},
                        {"0", 0, false},        {"0.5", 0.5, true},      {"text", "YES", false},
                        {"null", nullptr, false}};
    EXPECT_FALSE(defaults.boolean("missing"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        defaults.set("key", row.value);
        EXPECT_EQ(defaults.boolean("key"), row.expected);
    }
    defaults.remove("key");
    EXPECT_FALSE(defaults.value("key"));
}

TEST_F(FileDefaultsTest, ValuesSurviveANewStore) {
    {
        FileUserDefaults defaults(path_);
        EXPECT_FALSE(defaults.boolean("kavri.microphone.driverInstallAttempted"));
        defaults.setBoolean("kavri.microphone.driverInstallAttempted", true);
        defaults.set("tailnetNodeSuffix", "abc");
    }
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions, which must allow reading and
    // writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    FileUserDefaults reread(path_);
    EXPECT_TRUE(reread.boolean("kavri.microphone.driverInstallAttempted"));
    EXPECT_EQ(reread.string("tailnetNodeSuffix"), "abc");
    reread.remove("tailnetNodeSuffix");
    // A third store is opened while the one that removed the key still exists, so the removal must
    // already be on disk rather than waiting for a destructor.
    EXPECT_FALSE(FileUserDefaults(path_).value("tailnetNodeSuffix"));
}

TEST_F(FileDefaultsTest, AnUnreadableFileIsKeptAside) {
    std::filesystem::create_directories(path_.parent_path());
    { std::ofstream(path_) << "[1, 2"; }
    FileUserDefaults defaults(path_);
    // Loading broken JSON gives no values and no error. The file is set aside only by the change
    // that follows.
    EXPECT_FALSE(defaults.value("anything"));
    defaults.setBoolean("flag", true);
    std::ifstream aside(path_.string() + ".unreadable");
    std::string text;
    std::getline(aside, text);
    EXPECT_EQ(text, "[1, 2");
    EXPECT_TRUE(FileUserDefaults(path_).boolean("flag"));
}

// Whatever stands at the path is read without waiting, never aborts the program, and is kept
// aside untouched when the first change is written.
TEST_F(FileDefaultsTest, WhatIsNotAReadableFileIsKeptAside) {
    // The link row points at this file. It holds valid JSON, so finding "linked" through the store
    // would prove that the link had been followed.
    const auto target = folder_ / "elsewhere.json";
    { std::ofstream(target) << R"({"linked":true})"; }
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::filesystem::file_type kept;
    };
    const Row rows[] = {
        {"FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo},
        {"directory", [](const auto& path) { std::filesystem::create_directory(path); },
         std::filesystem::file_type::directory},
        {"link", [&](const auto& path) { std::filesystem::create_symlink(target, path); },
         std::filesystem::file_type::symlink},
        {"file over the bound",
         [](const auto& path) {
             // The wrapping text adds ten bytes to a string of exactly the maximum length. The
             // file is valid JSON and fails on size alone.
             std::ofstream(path) << R"({"big":")" << std::string(FileUserDefaults::maximumFileBytes, 'x') << R"("})";
         },
         std::filesystem::file_type::regular},
        {"100,000 levels",
         [](const auto& path) {
             // The brackets balance, so the text is well-formed and only its depth can get it
             // refused. A reader that recursed once per level could run out of stack here.
             std::ofstream(path) << R"({"deep":)" << std::string(100000, '[') << std::string(100000, ']') << "}";
         },
         std::filesystem::file_type::regular},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears both the previous row's fresh file and its set-aside one, so that the type
        // checked below belongs to this row.
        std::filesystem::remove_all(path_.parent_path());
        std::filesystem::create_directories(path_.parent_path());
        row.make(path_);
        FileUserDefaults defaults(path_);
        EXPECT_FALSE(defaults.value("linked"));
        EXPECT_FALSE(defaults.value("deep"));
        defaults.setBoolean("flag", true);
        // symlink_status looks at the entry itself. A plain status call would follow the link and
        // report a regular file.
        EXPECT_EQ(std::filesystem::symlink_status(path_.string() + ".unreadable").type(), row.kept);
        EXPECT_TRUE(FileUserDefaults(path_).boolean("flag"));
    }
    // Had the first change been written through the link, this file would now hold the flag
    // instead of its original text.
    std::ifstream linked(target);
    std::string text;
    std::getline(linked, text);
    EXPECT_EQ(text, R"({"linked":true})");
}

// A value nested as deeply as the reader allows is read; one level more is not.
TEST_F(FileDefaultsTest, ReadsNestingUpToTheLimit) {
    std::filesystem::create_directories(path_.parent_path());
    for (int depth : {StrictJson::maximumDepth, StrictJson::maximumDepth + 1}) {
        SCOPED_TRACE(depth);
        const auto arrays = static_cast<std::size_t>(depth - 1);  // inside the top object
        { std::ofstream(path_) << R"({"nested":)" << std::string(arrays, '[') << std::string(arrays, ']') << "}"; }
        // Past the limit the whole file is rejected, so the key is missing rather than cut short.
        // No store in this loop changes anything, so nothing is moved aside and the second round
        // simply overwrites the file.
        EXPECT_EQ(FileUserDefaults(path_).value("nested").has_value(), depth <= StrictJson::maximumDepth);
    }
}

}  // namespace
}  // namespace kavri
