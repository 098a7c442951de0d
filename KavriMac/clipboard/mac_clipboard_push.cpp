/*
 * Turns something copied on the Mac into an upload, with the costly step kept apart. offer() looks
 * at the pasteboard and answers with a finished push, raw TIFF bytes or nothing; such bytes then
 * go to fromTIFF(), which decodes them and encodes a PNG. longText() does not touch the pasteboard
 * and works on text the caller already has.
 */
#include "KavriMac/clipboard/mac_clipboard_push.hpp"

#include "KavriMac/clipboard/clip_history.hpp"
#include "KavriMac/clipboard/clipboard_context.hpp"
#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "platform/workspace/file_resources.hpp"

namespace kavri {

MacClipboardPush::Offer MacClipboardPush::offer(const Pasteboard& pasteboard) {
    if (MacClipboardHistory::hasSkippedType(pasteboard)) return {};

    auto files = pasteboard.fileURLs();
    if (!files.empty()) {
        // Only the first file; with a file on the pasteboard nothing else is tried.
        const auto& file = files.front();
        auto values = FileResources::read(file);
        if (!values || !values->isRegularFile || !values->fileSize) return {};
        // Both ends are inclusive: a file of 1 byte or of exactly maximumBytes passes.
        if (*values->fileSize < 1 || *values->fileSize > Clipboard::maximumBytes) return {};
        auto name = Clipboard::Kind::safeName(file.filename().string());
        if (name.empty()) return {};
        return {MacClipboardPush{Clipboard::Kind::file(std::move(name)), ClipboardUpload::Source::file(file)}, {}};
    }

    // A copy that carries both text and a picture offers nothing, so this test must come before
    // the picture types.
    if (pasteboard.string(PasteboardType::string)) return {};

    auto png = pasteboard.data(PasteboardType::png);
    if (png && !png->empty()) {
        return {MacClipboardPush{Clipboard::Kind::image(std::string(PasteboardType::png)),
                                 ClipboardUpload::Source::data(std::move(*png))},
                {}};
    }
    // Reached when the PNG is missing or empty.
    if (auto tiff = pasteboard.data(PasteboardType::tiff); tiff && !tiff->empty()) return {{}, std::move(*tiff)};
    return {};
}

std::optional<MacClipboardPush> MacClipboardPush::fromTIFF(std::vector<std::uint8_t> tiff) {
    auto image = BitmapImage::decode(tiff, clipboardImageLimits);
    tiff = {};
    if (!image) return std::nullopt;
    auto converted = image->pngRepresentation();
    // The size of the PNG cannot be told from the TIFF, so the limit is checked on the result.
    if (!converted || converted->empty() || static_cast<std::int64_t>(converted->size()) > Clipboard::maximumBytes) {
        return std::nullopt;
    }
    return MacClipboardPush{Clipboard::Kind::image(std::string(PasteboardType::png)),
                            ClipboardUpload::Source::data(std::move(*converted))};
}

std::optional<MacClipboardPush> MacClipboardPush::longText(std::string_view text) {
    // Used only as a test of length: text that is not truncated at 2000 gives no push.
    if (!ClipHistory::preview(text, 2000).truncated) return std::nullopt;
    return MacClipboardPush{Clipboard::Kind::text(),
                            ClipboardUpload::Source::data(std::vector<std::uint8_t>(text.begin(), text.end()))};
}

}  // namespace kavri
