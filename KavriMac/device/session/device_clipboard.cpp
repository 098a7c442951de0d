/*
 * Decides which clipboard changes matter on either side. wrote() records the text and change count
 * of a local write, which lets macCopied() skip the same text coming back and check() ignore that
 * count.
 */
#include "KavriMac/device/session/device_clipboard.hpp"

namespace kavri {

DeviceClipboard::MacCopy DeviceClipboard::macCopied(const std::string& text, bool truncated, bool enabled, bool echo,
                                                    std::int64_t changeCount, double now) {
    noteMacCopy(now);
    if (!enabled || echo) return MacCopy::skip;
    if (written && written->first == text && written->second == changeCount) return MacCopy::skip;
    return truncated ? MacCopy::tooLong : MacCopy::copy;
}

void DeviceClipboard::wrote(std::optional<std::string> text, std::int64_t changeCount) {
    seen = changeCount;
    written = text ? std::optional(std::make_pair(std::move(*text), changeCount)) : std::nullopt;
    offering = false;
}

void DeviceClipboard::check(std::int64_t changeCount, bool hasItems, double now) {
    if (changeCount == seen) return;
    // Marked as seen even when not offered, so a change during the quiet time isn't offered later.
    seen = changeCount;
    offering = hasItems && now >= quietUntil;
}

}  // namespace kavri
