#pragma once

#include "core/queue.hpp"
#include "core/unique_fd.hpp"
#include "platform/workspace/file_resources.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kavri {

// The file system as uploads see it. Each operation can be replaced; checks and opens run on
// `queue`, never on the caller's queue.
struct ClipboardFiles {
    // Byte count of a file; may throw.
    std::function<std::int64_t(const std::filesystem::path&)> size;
    // The file opened for reading; may throw.
    std::function<UniqueFd(const std::filesystem::path&)> open;
    std::function<bool(const std::filesystem::path&)> isLocalAndPresent;
    // Where the operations above run.
    std::shared_ptr<Queue> queue;

    // The real file system, on the shared files queue.
    static ClipboardFiles system();
    // The process-wide serial queue "orbitlane.kavri.clipboard-files", made on first use.
    static std::shared_ptr<Queue> sharedQueue();

    // A regular file on a local volume; a cloud item only when fully downloaded.
    static bool localAndPresent(const std::optional<FileResourceValues>& values);
};

}  // namespace kavri
