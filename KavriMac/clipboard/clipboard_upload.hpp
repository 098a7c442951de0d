#pragma once

#include "KavriMac/clipboard/clipboard_files.hpp"
#include "KavriMac/wire/clipboard.hpp"
#include "core/queue.hpp"
#include "core/unique_fd.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace kavri {

struct Control;

// The sending side of one transfer: hands out the item front to back in chunks and counts what
// was sent and acknowledged. Used on its driver's queue only; releasing it closes its file.
class ClipboardUpload {
public:
    struct Source {
        std::variant<std::vector<std::uint8_t>, std::filesystem::path> value;

        static Source data(std::vector<std::uint8_t> bytes) { return {std::move(bytes)}; }
        static Source file(std::filesystem::path path) { return {std::move(path)}; }
    };

    // Either an upload or the error that prevented it.
    struct Opened {
        std::unique_ptr<ClipboardUpload> upload;
        std::exception_ptr error;
    };
    using Completion = std::function<void(Opened)>;

    // Throws the Korean empty/too-large errors, or the file system's own errors for a file.
    ClipboardUpload(Clipboard::Kind kind, Source source, std::uint64_t id);
    ~ClipboardUpload();
    ClipboardUpload(const ClipboardUpload&) = delete;
    ClipboardUpload& operator=(const ClipboardUpload&) = delete;

    // Checks and opens `file` on `filesystem.queue` and reports exactly once on `on`: the upload,
    // or an error when the file is not local and present, cannot be read, or `timeout` passed first.
    // A result that comes after the time-out is released on the files queue.
    static void open(Clipboard::Kind kind, std::filesystem::path file, std::uint64_t id, double timeout,
                     std::shared_ptr<Queue> on, ClipboardFiles filesystem, Completion completion);

    // The next chunk of at most Clipboard::chunkBytes, none when all is sent; the view is valid
    // until the next call (it shows the item's own bytes, or a file's in one reused buffer).
    // Throws when a file reads short of its announced size.
    std::optional<std::span<const std::uint8_t>> next();

    // Lets an upload go on `queue`: freeing an item of up to a gigabyte, or closing its file, takes
    // time its driver's queue does not have.
    static void release(std::unique_ptr<ClipboardUpload> upload, Queue& queue);

    // Whether a reply from the other side belongs to this upload (the sending device's check).
    bool accepts(const Control& control) const;

    const Clipboard::Kind& kind() const { return kind_; }
    std::int64_t total() const { return total_; }
    std::uint64_t id() const { return id_; }
    std::int64_t sent() const { return sent_; }
    bool finished() const { return sent_ == total_; }
    std::int64_t acknowledged() const { return acknowledged_; }
    void setAcknowledged(std::int64_t count) { acknowledged_ = count; }
    bool endSent() const { return endSent_; }
    void setEndSent(bool sent) { endSent_ = sent; }

private:
    ClipboardUpload(Clipboard::Kind kind, std::int64_t total, std::uint64_t id, UniqueFd handle);
    static void check(std::int64_t total);

    Clipboard::Kind kind_;
    std::int64_t total_ = 0;
    std::uint64_t id_;
    std::int64_t sent_ = 0;
    std::int64_t acknowledged_ = 0;
    bool endSent_ = false;
    std::optional<std::vector<std::uint8_t>> data_;
    UniqueFd handle_;
    std::vector<std::uint8_t> buffer_;  // a file's current chunk
};

}  // namespace kavri
