#pragma once

#include "KavriMac/clipboard/clipboard_upload.hpp"
#include "KavriMac/wire/clipboard.hpp"
#include "platform/workspace/pasteboard.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavri {

// One item the Mac offers the devices on its own: a copied file or picture, or the full text of
// a history item whose message carried only a preview.
struct MacClipboardPush {
    Clipboard::Kind kind;
    ClipboardUpload::Source source;

    struct Offer;

    // The first copied file, or a PNG, or a TIFF to convert; nothing for texts, for content marked
    // with a skipped type, and for files that are not plain, sized within bounds.
    static Offer offer(const Pasteboard& pasteboard);
    // A TIFF picture as a PNG push; none when it does not decode within the clipboard's limits or
    // converts to nothing pushable. Seconds of work for a large picture: never on the main queue.
    // The TIFF bytes are let go once decoded, so a large picture is held at most about three times.
    static std::optional<MacClipboardPush> fromTIFF(std::vector<std::uint8_t> tiff);
    // The whole text, when its history preview is cut.
    static std::optional<MacClipboardPush> longText(std::string_view text);
};

// What a copy offers to push, read off the pasteboard without decoding anything: an item ready
// to go, or the bytes of a TIFF picture that must become a PNG first (fromTIFF).
struct MacClipboardPush::Offer {
    std::optional<MacClipboardPush> ready;
    std::optional<std::vector<std::uint8_t>> tiff;
};

}  // namespace kavri
