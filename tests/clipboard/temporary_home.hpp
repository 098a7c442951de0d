/*
 * Builds a throwaway home and temporary folder for each test and points UserFolders at them, so
 * code that asks there for a path does not reach the user's real folders. The helpers create, read
 * and list files below that tree, which TearDown removes.
 */
#pragma once

#include "platform/workspace/user_folders.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kavri {

// A fixture with its own home and temporary folder, removed afterwards.
class TemporaryHome : public ::testing::Test {
protected:
    void SetUp() override {
        // Held in an optional so that the folder is created here and removed by the reset in
        // TearDown.
        folder_.emplace("kavri-clipboard-test");
        root = folder_->path();
        home = root / "home";
        temporary = root / "tmp";
        // Downloads exists from the start but its Kavri folder does not, so a test can see whether
        // the code creates it.
        std::filesystem::create_directories(home / "Downloads");
        std::filesystem::create_directories(temporary);
        UserFolders::setHome(home);
        UserFolders::setTemporary(temporary);
    }
    void TearDown() override { folder_.reset(); }

    std::filesystem::path downloads() const { return home / "Downloads"; }
    std::filesystem::path folder() const { return home / "Downloads" / "Kavri"; }

    // Names in the temporary folder that a receiver made.
    std::vector<std::string> leftovers() const {
        // Looks at the top level only, and the order of the names is unspecified.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
            auto name = entry.path().filename().string();
            if (name.starts_with("kavri-clip-")) names.push_back(name);
        }
        return names;
    }

    static void write(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        // The unnamed stream closes at the end of this statement, so the content is written out
        // before the helper returns. Existing content is replaced.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        // A missing file reads as an empty string and raises no error.
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::optional<testing::TemporaryFolder> folder_;
    std::filesystem::path root;
    std::filesystem::path home;
    std::filesystem::path temporary;
};

}  // namespace kavri
