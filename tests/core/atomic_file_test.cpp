#include "core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kavri {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(AtomicFile, ReplacesTheFileWithItsModeAndLeavesNoTemporary) {
    fs::path folder = fs::temp_directory_path() / ("kavri-atomic-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::path target = folder / "host-status.json";
    writeFileAtomically(target, std::string_view("first"), 0600);
    writeFileAtomically(target, std::string_view("second"), 0600);
    EXPECT_EQ(read(target), "second");
    struct stat info{};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove_all(folder);
}

TEST(AtomicFile, FailsInAMissingFolder) {
    EXPECT_THROW(writeFileAtomically("/nonexistent-kavri/x.json", std::string_view("x")), std::system_error);
}

}  // namespace
}  // namespace kavri
