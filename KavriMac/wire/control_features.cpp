/*
 * Reads video sizes and display state out of a capability list and writes the display pair back
 * into that form. Each reader fetches one named value, parses it strictly and then checks its
 * range, so a missing, malformed or out-of-range value all end in the same empty result; only the
 * display state has a fallback instead.
 */
#include "KavriMac/wire/control.hpp"

#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/capability_list.hpp"

#include <charconv>

namespace kavri {
namespace {

// A decimal of ASCII digits only: no sign, no space, no overflow.
std::optional<std::int64_t> digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // std::from_chars would accept a leading minus, so the digits are checked first.
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "<width>x<height>" of the one piece named `name` in the list.
std::optional<Control::VideoSize> sizeValue(std::string_view name, std::string_view features) {
    auto value = CapabilityList::value(name, features);
    if (!value) return std::nullopt;
    auto separator = value->find('x');
    // Exactly one x is allowed: "1920x1080" splits into 1920 and 1080, while "1920x1080x2" is
    // refused.
    if (separator == std::string_view::npos || value->find('x', separator + 1) != std::string_view::npos)
        return std::nullopt;
    auto width = digits(value->substr(0, separator));
    auto height = digits(value->substr(separator + 1));
    if (!width || !height) return std::nullopt;
    return Control::VideoSize{*width, *height};
}

}  // namespace

std::optional<Control::VideoSize> Control::requestedVideoSize(std::string_view features) {
    auto size = sizeValue(Capability::resolution, features);
    if (!size) return std::nullopt;
    const auto [width, height] = *size;
    // Cross-multiplying tests for 16:9 without rounding: 2560x1440 gives 23040 on both sides,
    // 1920x1200 gives 17280 and 19200. The range tests come first, which keeps the products small.
    if (width < 1920 || width > 3840 || height < 1080 || height > 2160 || width * 9 != height * 16) return std::nullopt;
    return size;
}

std::optional<Control::VideoSize> Control::requestedNativeVideoSize(std::string_view features) {
    auto size = sizeValue(Capability::nativeResolution, features);
    if (!size) return std::nullopt;
    const auto [width, height] = *size;
    // Either orientation fits, and the area limit is exactly 3840 x 2160, so 2160x3840 passes and
    // 3840x3840 does not. The side limits are tested before the multiplication, so it cannot
    // overflow.
    if (width < 32 || width > 3840 || height < 32 || height > 3840 || width % 2 != 0 || height % 2 != 0 ||
        width * height > 8294400) {
        return std::nullopt;
    }
    return size;
}

std::optional<RemoteDisplayMode> Control::requestedDisplayMode(std::string_view features) {
    auto value = CapabilityList::value(Capability::displayMode, features);
    if (!value) return std::nullopt;
    return remoteDisplayModeFromString(*value);
}

RemoteDisplayState Control::displayState(std::string_view features) {
    auto mode = requestedDisplayMode(features);
    // Mode and status count only as a pair. An automatic mode, or a missing or unknown status,
    // drops both and gives the fallback.
    if (mode && *mode != RemoteDisplayMode::automatic) {
        auto status = CapabilityList::value(Capability::displayStatus, features);
        if (auto known = status ? remoteDisplayStatusFromString(*status) : std::nullopt) return {*mode, *known};
    }
    return {RemoteDisplayMode::mirror, RemoteDisplayStatus::legacy};
}

std::string Control::displayFeatures(const RemoteDisplayState& state) {
    return std::string(Capability::displayMode) + "=" + std::string(toString(state.mode)) + ";" +
           std::string(Capability::displayStatus) + "=" + std::string(toString(state.status));
}

}  // namespace kavri
