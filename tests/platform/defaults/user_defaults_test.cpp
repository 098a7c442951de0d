#include "platform/defaults/user_defaults.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace kavri {
namespace {

class FileDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavri-defaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        path_ = folder_ / "Preferences" / "defaults.json";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
    std::filesystem::path path_;
};

TEST(UserDefaults, BooleansFromStoredValues) {
    MemoryUserDefaults defaults;
    struct Row {
        const char* name;
        nlohmann::json value;
        bool expected;
    };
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
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    FileUserDefaults reread(path_);
    EXPECT_TRUE(reread.boolean("kavri.microphone.driverInstallAttempted"));
    EXPECT_EQ(reread.string("tailnetNodeSuffix"), "abc");
    reread.remove("tailnetNodeSuffix");
    EXPECT_FALSE(FileUserDefaults(path_).value("tailnetNodeSuffix"));
}

TEST_F(FileDefaultsTest, AnUnreadableFileIsKeptAside) {
    std::filesystem::create_directories(path_.parent_path());
    { std::ofstream(path_) << "[1, 2"; }
    FileUserDefaults defaults(path_);
    EXPECT_FALSE(defaults.value("anything"));
    defaults.setBoolean("flag", true);
    std::ifstream aside(path_.string() + ".unreadable");
    std::string text;
    std::getline(aside, text);
    EXPECT_EQ(text, "[1, 2");
    EXPECT_TRUE(FileUserDefaults(path_).boolean("flag"));
}

}  // namespace
}  // namespace kavri
