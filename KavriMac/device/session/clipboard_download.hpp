#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "KavriMac/wire/clipboard.hpp"
#include "core/unique_fd.hpp"

namespace kavri {

// One item the Mac pushes to the device, written blob by blob into a private temporary file
// ("kavri-push-" and a fresh upper-case UUID, mode 0600) and handed over whole. Used on the
// device session's queue only. Releasing it without finish() or discard() leaves the file.
class ClipboardDownload {
public:
    static constexpr std::int64_t maximumTextBytes = 4194304;

    // Throws "Clipboard item too large", "Clipboard text too large" or "Clipboard file
    // unavailable"; an empty `folder` is the process's temporary folder.
    ClipboardDownload(Clipboard::Kind kind, std::int64_t total, std::uint64_t id, std::filesystem::path folder = {});
    ClipboardDownload(const ClipboardDownload&) = delete;
    ClipboardDownload& operator=(const ClipboardDownload&) = delete;

    // Throws "Clipboard item exceeds its size" (and writes nothing) or the write error.
    void append(std::span<const std::uint8_t> data);
    // Closes the file; the file when every announced byte arrived (the caller owns it now),
    // otherwise none and the file is removed.
    std::optional<std::filesystem::path> finish();
    // Closes and removes the file.
    void discard();

    const Clipboard::Kind& kind() const { return kind_; }
    std::int64_t total() const { return total_; }
    std::uint64_t id() const { return id_; }
    std::int64_t received() const { return received_; }
    const std::filesystem::path& file() const { return file_; }

private:
    Clipboard::Kind kind_;
    std::int64_t total_;
    std::uint64_t id_;
    std::int64_t received_ = 0;
    std::filesystem::path file_;
    UniqueFd handle_;
};

}  // namespace kavri
