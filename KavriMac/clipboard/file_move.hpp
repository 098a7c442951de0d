#pragma once

#include <filesystem>
#include <functional>

namespace kavri {

// Whether anything is at `path`, a dangling link or a file where a folder was expected included.
bool anythingAt(const std::filesystem::path& path);

// Moves `from` into a new file at the first free destination that `destination(attempt)` names
// (attempt 0, 1, ...), never replacing what is there. Across file systems it copies, syncs and
// removes the original. Returns where the file went; throws std::system_error.
std::filesystem::path moveWithoutReplacing(const std::filesystem::path& from,
                                           const std::function<std::filesystem::path(int attempt)>& destination);

}  // namespace kavri
