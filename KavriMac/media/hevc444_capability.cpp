/*
 * Reads, checks and writes the decoder limit that a device announces in a semicolon-separated
 * feature list. `parse` finds the piece, `parsePiece` cuts out its three numbers, and `make`
 * applies the same `validStream` limits that `supports` later applies to a stream.
 */
#include "KavriMac/media/hevc444_capability.hpp"
#include "KavriMac/wire/capability.hpp"

#include <algorithm>
#include <charconv>

namespace kavri {
namespace {

// Equal to 3840 x 2160, so 3840 x 3840 is refused although each side alone is valid.
constexpr long long maximumArea = 8'294'400;

bool validSide(int side) { return side % 2 == 0 && side >= 32 && side <= 3840; }

bool validStream(int width, int height, int framesPerSecond) {
    return validSide(width) && validSide(height) && static_cast<long long>(width) * height <= maximumArea &&
           (framesPerSecond == 60 || framesPerSecond == 120);
}

// Only ASCII digits; a string too long for an int is absent rather than an error.
std::optional<int> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // `from_chars` would accept a minus sign, so the digits are checked first. Leading zeros pass:
    // "0060" gives 60.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<HEVC444Capability> parsePiece(std::string_view piece) {
    const std::string prefix = std::string(Capability::hevc444) + "=";
    if (!piece.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = piece.substr(prefix.size());
    const auto cross = rest.find('x');
    const auto at = rest.find('@');
    // With "3840x2160@60" the marks are at 4 and 9, so the height is the 4 characters from 5. An
    // "@" before the "x" must be refused here, or the length `at - cross - 1` would wrap around.
    if (cross == std::string_view::npos || at == std::string_view::npos || cross > at) return std::nullopt;
    const auto width = decimal(rest.substr(0, cross));
    const auto height = decimal(rest.substr(cross + 1, at - cross - 1));
    const auto rate = decimal(rest.substr(at + 1));
    if (!width || !height || !rate) return std::nullopt;
    return HEVC444Capability::make(*width, *height, *rate);
}

}  // namespace

std::optional<HEVC444Capability> HEVC444Capability::make(int width, int height, int framesPerSecond) {
    if (!validStream(width, height, framesPerSecond)) return std::nullopt;
    return HEVC444Capability(width, height, framesPerSecond);
}

std::optional<HEVC444Capability> HEVC444Capability::parse(std::string_view features) {
    std::optional<HEVC444Capability> accepted;
    std::size_t start = 0;
    // The last piece ends at the list's size, which moves `start` one past it and ends the loop.
    // `start` advances before the `continue`, so a skipped piece cannot be visited again.
    while (start <= features.size()) {
        const auto end = std::min(features.find(';', start), features.size());
        const std::string_view piece = features.substr(start, end - start);
        start = end + 1;
        // The name is tested without its "=", so a piece that has the name but no value makes the
        // whole list answer none instead of being passed over.
        if (!piece.starts_with(Capability::hevc444)) continue;
        if (accepted) return std::nullopt;
        accepted = parsePiece(piece);
        if (!accepted) return std::nullopt;
    }
    return accepted;
}

std::string HEVC444Capability::feature() const {
    return std::string(Capability::hevc444) + "=" + std::to_string(width_) + "x" + std::to_string(height_) + "@" +
           std::to_string(framesPerSecond_);
}

bool HEVC444Capability::supports(int streamWidth, int streamHeight, int streamRate) const {
    if (!validStream(streamWidth, streamHeight, streamRate) || framesPerSecond_ < streamRate) return false;
    // A 3840x2160 device takes a 2160x3840 stream through the second pairing; both sides must fit
    // within the same pairing.
    return (width_ >= streamWidth && height_ >= streamHeight) || (width_ >= streamHeight && height_ >= streamWidth);
}

}  // namespace kavri
