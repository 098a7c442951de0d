#include "platform/codec/color_space_profiles.hpp"

#include "platform/media/pixel_buffer.hpp"

#include <array>

namespace kavri {
namespace {

constexpr std::array<std::string_view, 3> known{ColorSpace::sRGB, ColorSpace::displayP3, ColorSpace::itur709};

}  // namespace

bool ColorSpaceProfiles::isRGB(std::string_view name) {
    for (const auto& each : known)
        if (each == name) return true;
    return false;
}

std::optional<std::vector<std::uint8_t>> ColorSpaceProfiles::iccData(std::string_view name) {
    if (!isRGB(name)) return std::nullopt;
    // A profile header: size, the 'acsp' signature at byte 36, the RGB data colour space, and
    // the space's name as its description.
    std::vector<std::uint8_t> profile(128, 0);
    profile.insert(profile.end(), name.begin(), name.end());
    const auto size = static_cast<std::uint32_t>(profile.size());
    for (int i = 0; i < 4; ++i) profile[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    const std::string_view rgb = "RGB ";
    const std::string_view signature = "acsp";
    for (std::size_t i = 0; i < 4; ++i) {
        profile[16 + i] = static_cast<std::uint8_t>(rgb[i]);
        profile[36 + i] = static_cast<std::uint8_t>(signature[i]);
    }
    return profile;
}

}  // namespace kavri
