/*
 * Settles how many video frames may be outstanding and holds the receiver to it. Both sides look
 * for window tokens in a capability list: the host falls back to 16 on anything but one exact
 * match, while the device refuses a choice it did not offer or cannot read. The receive window
 * then tracks pending sequence numbers against its capacity.
 */
#include "KavriMac/wire/video_frame_window.hpp"

#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/capability_list.hpp"
#include "core/kavri_error.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace kavri {
namespace {

// Drops leading Unicode white space and newlines. Trailing ones cannot change whether a piece
// begins with the token name, so they are left alone.
std::string_view withoutLeadingSpace(std::string_view text) {
    std::int32_t index = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (index < length) {
        std::int32_t next = index;
        UChar32 point = 0;
        U8_NEXT(text.data(), next, length, point);
        // U8_NEXT gives a negative code point for malformed UTF-8, which ends the trimming just
        // before those bytes.
        if (point < 0 || !u_isUWhiteSpace(point)) break;
        index = next;
    }
    return text.substr(static_cast<std::size_t>(index));
}

std::vector<std::string_view> windowPieces(std::string_view features) {
    std::vector<std::string_view> kept;
    for (auto piece : CapabilityList::pieces(features)) {
        // The prefix test also keeps other values, such as "=64", so that the callers can tell a
        // bad token from a missing one.
        if (withoutLeadingSpace(piece).starts_with(Capability::videoWindow)) kept.push_back(piece);
    }
    return kept;
}

bool agreesOnMaximum(const std::vector<std::string_view>& pieces) {
    // A repeated token fails, and so does a piece that still has leading space, because the
    // comparison uses the untrimmed piece.
    return pieces.size() == 1 && pieces.front() == VideoFrameWindow::feature();
}

}  // namespace

std::string VideoFrameWindow::feature() {
    return std::string(Capability::videoWindow) + "=" + std::to_string(maximum);
}

std::int64_t VideoFrameWindow::negotiated(std::string_view features) {
    return agreesOnMaximum(windowPieces(features)) ? maximum : legacy;
}

std::int64_t VideoFrameWindow::selected(std::string_view features, bool offered) {
    auto pieces = windowPieces(features);
    // No window token means a host that keeps to 16, which is valid even when the device offered
    // 32.
    if (pieces.empty()) return legacy;
    if (offered && agreesOnMaximum(pieces)) return maximum;
    throw KavriError::invalid("Host selected an unsupported video window");
}

void VideoReceiveWindow::configure(std::int64_t capacity) {
    auto clamped = std::clamp(capacity, VideoFrameWindow::legacy, VideoFrameWindow::maximum);
    // With 20 frames pending, a request for 16 throws, while a request for 40 becomes 32 and
    // succeeds.
    if (clamped < count()) throw KavriError::invalid("Video window reduced with outstanding frames");
    capacity_ = clamped;
}

void VideoReceiveWindow::accept(std::uint32_t sequence) {
    if (count() >= capacity_ || pending_.contains(sequence)) throw KavriError::invalid("Video receive window exceeded");
    pending_.insert(sequence);
}

void VideoReceiveWindow::reset() {
    // The capacity returns to 16 as well, so a larger window must be configured again after a
    // reset.
    capacity_ = VideoFrameWindow::legacy;
    pending_.clear();
}

}  // namespace kavri
