#pragma once

#include "core/unique_fd.hpp"

#include <filesystem>
#include <memory>

namespace kavri {

// The exclusive node lock: only its holder runs the mesh node on the shared state folder. The
// lock belongs to the open file, so a second lock fails within one process too. Released by
// release(), by destruction or by the end of the process.
class TailnetLock {
public:
    // Takes the lock at `path` (created 0600 when missing, never written), or none when it is
    // held elsewhere or the file cannot be opened.
    static std::unique_ptr<TailnetLock> make(const std::filesystem::path& path);

    // Idempotent.
    void release() { descriptor_.reset(); }
    int descriptor() const { return descriptor_ ? descriptor_.get() : -1; }

private:
    explicit TailnetLock(UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
    UniqueFd descriptor_;
};

}  // namespace kavri
