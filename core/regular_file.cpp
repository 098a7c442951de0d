/*
 * Loads a file whole or not at all: open, check the type and size, then read exactly that size.
 * The result starts as failed, so early returns need not set a status.
 */
#include "core/regular_file.hpp"

#include "core/unique_fd.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri {

RegularFileRead readRegularFile(const std::filesystem::path& path, std::size_t maximumBytes) {
    using Status = RegularFileRead::Status;
    RegularFileRead result;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        result.status = errno == ENOENT ? Status::missing : Status::failed;
        return result;
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the checks apply to the very file being read.
    if (::fstat(file.get(), &info) != 0) return result;
    if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > maximumBytes) {
        result.status = Status::notRegular;
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < result.bytes.size()) {
        ssize_t count = ::read(file.get(), result.bytes.data() + done, result.bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        // Zero means the file became shorter after fstat; the partial bytes are dropped and the
        // status stays failed.
        if (count <= 0) {
            result.bytes.clear();
            return result;
        }
        done += static_cast<std::size_t>(count);
    }
    result.status = Status::read;
    return result;
}

}  // namespace kavri
