#pragma once

#include "KavriMac/clipboard/clipboard_upload.hpp"
#include "KavriMac/wire/clipboard.hpp"
#include "platform/workspace/pasteboard.hpp"

#include <optional>
#include <string_view>

namespace kavri {

// One item the Mac offers the devices on its own: a copied file or picture, or the full text of
// a history item whose message carried only a preview.
struct MacClipboardPush {
    Clipboard::Kind kind;
    ClipboardUpload::Source source;

    // The first copied file, or a PNG (converted from TIFF when needed); none for texts, for
    // content marked with a skipped type, and for files that are not plain, sized within bounds.
    static std::optional<MacClipboardPush> pushable(const Pasteboard& pasteboard);
    // The whole text, when its history preview is cut.
    static std::optional<MacClipboardPush> longText(std::string_view text);
};

}  // namespace kavri
