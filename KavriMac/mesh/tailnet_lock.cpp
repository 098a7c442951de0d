/*
 * Opens the file and tries flock once without waiting; on failure the descriptor closes as it goes
 * out of scope.
 */
#include "KavriMac/mesh/tailnet_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

namespace kavri {

std::unique_ptr<TailnetLock> TailnetLock::make(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // O_CLOEXEC keeps a program started later from inheriting the descriptor and holding the lock.
    UniqueFd descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!descriptor) return nullptr;
    if (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
    return std::unique_ptr<TailnetLock>(new TailnetLock(std::move(descriptor)));
}

}  // namespace kavri
