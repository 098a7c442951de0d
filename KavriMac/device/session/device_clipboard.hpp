#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace kavri {

// The device's own pasteboard as the clipboard feature sees it: whether a text copied on the Mac
// is written to it, and whether a new local item may be offered to the Mac. For 3 s after each
// Mac copy nothing is offered, so the device never offers back what it has just received. Times
// are seconds of the owner's clock; used on the owner's queue only.
struct DeviceClipboard {
    static constexpr double quiet = 3.0;

    enum class MacCopy { copy, tooLong, skip };

    bool offering = false;
    std::int64_t seen = 0;
    // What the device itself last wrote from a Mac copy, with the change count it produced.
    std::optional<std::pair<std::string, std::int64_t>> written;
    double quietUntil = -std::numeric_limits<double>::infinity();

    explicit DeviceClipboard(std::int64_t changeCount) : seen(changeCount) {}

    // What to do with a text copied on the Mac; starts the quiet period in every case.
    MacCopy macCopied(const std::string& text, bool truncated, bool enabled, bool echo, std::int64_t changeCount,
                      double now);
    void noteMacCopy(double now) { quietUntil = now + quiet; }
    // Records the device's own write (a text, or none for another item), so it is not offered.
    void wrote(std::optional<std::string> text, std::int64_t changeCount);
    // Looks at the pasteboard after a possible change; an item that appeared during the quiet
    // period is never offered until the pasteboard changes again.
    void check(std::int64_t changeCount, bool hasItems, double now);
    void dismiss() { offering = false; }
};

}  // namespace kavri
