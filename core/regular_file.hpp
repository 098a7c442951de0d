#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kavri {

struct RegularFileRead {
    enum class Status {
        read,
        missing,
        notRegular,  // a FIFO, directory or device, or larger than allowed
        failed,      // could not be opened (a final link among others) or read
    };
    Status status = Status::failed;
    std::string bytes;
};

// The whole of a regular file of at most `maximumBytes`. Opened without following a final link and
// without blocking, so a FIFO at the path never waits for a writer.
RegularFileRead readRegularFile(const std::filesystem::path& path, std::size_t maximumBytes);

}  // namespace kavri
