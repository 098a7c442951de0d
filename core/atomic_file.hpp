#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace kavri {

// Replaces `path` with `bytes` atomically: a temporary file beside it (created exclusively,
// never through a link), written, synced and renamed over the target, then the folder synced.
// Readers see the old or the new content, never a mix. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         mode_t mode = 0644);
void writeFileAtomically(const std::filesystem::path& path, std::string_view text, mode_t mode = 0644);

}  // namespace kavri
