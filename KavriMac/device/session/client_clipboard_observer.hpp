#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "KavriMac/wire/clipboard.hpp"

namespace kavri {

// What a ClientSession tells its owner about clipboard items both ways and the host's clipboard
// history. Called on the session queue; the generation is the connection's. The owner may drop
// the session during a call. Every method does nothing unless the owner overrides it.
class ClientClipboardObserver {
public:
    // The host's text for a finished upload, or why it failed.
    using ClipboardResult = std::variant<std::string, std::exception_ptr>;

    virtual ~ClientClipboardObserver() = default;

    // Upload bytes the host has taken so far.
    virtual void clipboardProgress(std::int64_t acknowledged, std::int64_t total, std::uint64_t generation);
    virtual void clipboardDone(const ClipboardResult& result, std::uint64_t generation);
    // The host began pushing an item of this size.
    virtual void clipboardPushBegin(const Clipboard::Kind& kind, std::int64_t total, std::uint64_t generation);
    // The finished item's file, which the owner now owns.
    virtual void clipboardPush(const Clipboard::Kind& kind, const std::filesystem::path& file, std::uint64_t generation);
    virtual void historyItem(std::uint64_t id, const std::string& preview, bool truncated, std::optional<std::uint64_t> epoch,
                             bool replay, std::uint64_t generation);
    // The history epoch the host's hello carried.
    virtual void historyEpoch(std::optional<std::uint64_t> epoch, std::uint64_t generation);
};

} // namespace kavri
