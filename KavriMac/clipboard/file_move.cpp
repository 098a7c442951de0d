#include "KavriMac/clipboard/file_move.hpp"

#include "core/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kavri {
namespace {

constexpr int attempts = 16;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Copies into a new file made exclusively at `to`; false when something is already there.
bool copyExclusively(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) fail(errno, "open " + from.string());
    UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target) {
        if (errno == EEXIST) return false;
        fail(errno, "create " + to.string());
    }
    auto abandon = [&](int error, const std::string& what) {
        int saved = error;
        target.reset();
        ::unlink(to.c_str());
        fail(saved, what);
    };
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) abandon(errno, "read " + from.string());
        if (got == 0) break;
        ssize_t written = 0;
        while (written < got) {
            ssize_t count = ::write(target.get(), buffer + written, static_cast<std::size_t>(got - written));
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) abandon(count < 0 ? errno : EIO, "write " + to.string());
            written += count;
        }
    }
    if (::fsync(target.get()) != 0) abandon(errno, "sync " + to.string());
    target.reset();
    ::unlink(from.c_str());
    return true;
}

}  // namespace

bool anythingAt(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::filesystem::path moveWithoutReplacing(const std::filesystem::path& from,
                                           const std::function<std::filesystem::path(int attempt)>& destination) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto to = destination(attempt);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        int error = errno;
        if (error == EEXIST) continue;  // taken since it was chosen: ask for another name
        if (error != EXDEV && error != EINVAL && error != ENOSYS) fail(error, "move " + from.string());
        // Another file system, or one without the no-replace flag.
        if (copyExclusively(from, to)) return to;
    }
    fail(EEXIST, "move " + from.string());
}

}  // namespace kavri
