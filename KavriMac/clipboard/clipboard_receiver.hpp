#pragma once

#include "KavriMac/clipboard/clipboard_context.hpp"
#include "KavriMac/wire/clipboard.hpp"
#include "core/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace kavri {

// The Mac's side of one item from a device: the bytes go to a private temporary file as they
// arrive; at the end a text or image goes onto the pasteboard and a file into the download
// folder. Made, fed and discarded on the session queue; every life ends in publish or discard.
class ClipboardReceiver : public std::enable_shared_from_this<ClipboardReceiver> {
public:
    // Moves the temporary file into place and returns where it went; may throw.
    using SaveFile = std::function<std::filesystem::path(const std::filesystem::path& temporary, const std::string& name)>;
    using PublishFile = std::function<void(const std::filesystem::path& saved)>;
    using Report = std::function<void(std::string text)>;

    static constexpr std::int64_t maximumTextBytes = 4194304;
    // How far ahead of the arrived bytes the file's space is reserved.
    static constexpr std::int64_t reserveAhead = 4194304;

    // Throws "Clipboard item too large", "Clipboard text too large" or "Clipboard file unavailable".
    // Empty `saveFile`/`publishFile` take the defaults: the download folder, then the pasteboard.
    ClipboardReceiver(Clipboard::Kind kind, std::int64_t total, ClipboardContext context, SaveFile saveFile = {},
                      PublishFile publishFile = {});
    ~ClipboardReceiver();
    ClipboardReceiver(const ClipboardReceiver&) = delete;
    ClipboardReceiver& operator=(const ClipboardReceiver&) = delete;

    // Throws "Clipboard item exceeds its size" (after discarding) or the write error.
    void append(std::span<const std::uint8_t> chunk);
    // Closes and deletes the temporary file; harmless twice.
    void discard();
    // Closes the file and publishes the item off the session queue: a file on the files queue, a
    // picture decoded and converted on the pictures queue, then written on the main queue; a text
    // on the main queue. `report` runs once, on the main queue, with the text for the device. The
    // receiver keeps itself alive until then.
    void publish(Report report);

    // The download folder's save: prepared, created, a free name, moved without replacing.
    static std::filesystem::path saveFile(const std::filesystem::path& temporary, const std::string& name);
    // The first free variant of `path`: "report.pdf", "report 2.pdf", ... "report 999.pdf", then a UUID.
    static std::filesystem::path unique(const std::filesystem::path& path);

    const Clipboard::Kind& kind() const { return kind_; }
    std::int64_t total() const { return total_; }
    std::int64_t received() const { return received_; }
    bool complete() const { return received_ == total_; }
    const std::filesystem::path& temporary() const { return temporary_; }

private:
    void publishFile(const Report& report);
    void publishText(const Report& report);
    void publishImage(const Report& report);
    std::string putText(const std::vector<std::uint8_t>& bytes);
    void removeTemporary();
    void reserveThrough(std::int64_t end);

    Clipboard::Kind kind_;
    std::int64_t total_;
    std::int64_t received_ = 0;
    std::int64_t reserved_ = 0;
    bool reserving_ = true;
    ClipboardContext context_;
    SaveFile saveFile_;
    PublishFile publishFile_;
    std::filesystem::path temporary_;
    UniqueFd handle_;
    bool temporaryGone_ = false;
};

}  // namespace kavri
