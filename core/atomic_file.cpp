/*
 * Replaces a file by filling a temporary one and renaming it over the target. The order carries
 * the guarantee: the content is complete and synced before the rename makes it visible, and the
 * folder is synced after it. A failure up to and including the rename throws and leaves the target
 * as it was.
 */
#include "core/atomic_file.hpp"

#include "core/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kavri {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Stays in the target's folder because rename cannot cross file systems. For "data/a.json" the
// result looks like "data/.a.json.123.tmp".
std::filesystem::path temporaryBeside(const std::filesystem::path& path) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    auto name = "." + path.filename().string() + "." + std::to_string(generator() % 1'000'000'000) + ".tmp";
    return path.parent_path() / name;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    std::filesystem::path temporary;
    UniqueFd file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temporary = temporaryBeside(path);
        file = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // Only a name already taken is worth another try; other errors would recur.
        if (!file && errno != EEXIST) fail(errno, "create " + temporary.string());
    }
    if (!file) fail(EEXIST, "create " + temporary.string());
    // Reports the error of the step that failed: removing the temporary may change errno.
    auto failRemoving = [&](const char* step, const std::filesystem::path& subject) {
        int error = errno;
        ::unlink(temporary.c_str());
        fail(error, step + (" " + subject.string()));
    };

    // The mode given to open is filtered by the umask; the caller's mode is what it asked for.
    if (::fchmod(file.get(), mode) != 0) failRemoving("chmod", temporary);
    std::size_t written = 0;
    // A write may take fewer bytes than asked: if 4096 of 10000 are taken, the next call starts at
    // offset 4096 with 5904 left. Empty input skips the loop and leaves an empty file.
    while (written < bytes.size()) {
        ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) failRemoving("write", temporary);
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(file.get()) != 0) failRemoving("sync", temporary);
    file.reset();
    // A symbolic link at the path is itself replaced, not the file it points to.
    if (::rename(temporary.c_str(), path.c_str()) != 0) failRemoving("rename", path);
    // A bare file name has an empty parent path, which open would reject.
    auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the new content is already in place, so a failure here is not reported.
    if (directory) ::fsync(directory.get());
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    writeFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace kavri
