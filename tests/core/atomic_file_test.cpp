/*
 * Writes files through writeFileAtomically() and checks the content, the mode, the reported error
 * and that no temporary file remains. The program replaces unlink with its own, and one global
 * flag makes it change errno, so the error of a failed rename can be told from one left by the
 * clean-up.
 */
#include "core/atomic_file.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<bool> unlinkSetsErrno{false};
}

// Stands in for the C library's unlink in this test program: removes the file, and when asked,
// leaves errno as a failing unlink would.
extern "C" int unlink(const char* path) noexcept {
    // Goes straight to the kernel, since calling unlink here would call this function again.
    auto result = static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
    // Sets errno even when the removal worked. A writer that read errno only after cleaning up
    // would report ENOENT.
    if (unlinkSetsErrno) errno = ENOENT;
    return result;
}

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
    const testing::TemporaryFolder temporary("kavri-atomic");
    const fs::path& folder = temporary.path();
    fs::path target = folder / "host-status.json";
    writeFileAtomically(target, std::string_view("first"), 0600);
    writeFileAtomically(target, std::string_view("second"), 0600);
    EXPECT_EQ(read(target), "second");
    struct stat info{};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The iterator skips the dot entries, so a count of one means that only the target is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A directory in the way makes the rename fail; that error is reported, not the clean-up's.
TEST(AtomicFile, ReportsTheFailedStepsErrorAndRemovesTheTemporary) {
    const testing::TemporaryFolder temporary("kavri-atomic-rename");
    const fs::path& folder = temporary.path();
    fs::create_directories(folder / "host-status.json" / "inside");
    unlinkSetsErrno = true;
    try {
        writeFileAtomically(folder / "host-status.json", std::string_view("x"));
        // Records the failure without leaving the test, so the flag is still reset below.
        ADD_FAILURE() << "a directory was replaced";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR) << error.what();
        // Searching backwards from position 0 can match only at the start, so 0 means that the
        // message begins with this text.
        EXPECT_EQ(std::string(error.what()).rfind("rename " + (folder / "host-status.json").string(), 0), 0U)
            << error.what();
    }
    unlinkSetsErrno = false;
    // The one remaining entry is the directory that stood in the way.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailsInAMissingFolder) {
    EXPECT_THROW(writeFileAtomically("/nonexistent-kavri/x.json", std::string_view("x")), std::system_error);
}

}  // namespace
}  // namespace kavri
