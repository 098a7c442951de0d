/*
 * Translates a stream colour to its text name, its image-buffer tags and its colour-space name,
 * and both kinds of name back to the colour. The two colour lookups run the forward function over
 * the three colours, so a spelling changed there changes in both directions. The HEVC profile
 * names are spelled out separately in each direction and must be changed together.
 */
#include "KavriMac/media/stream_color.hpp"

#include "platform/media/image_buffer_keys.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri {

std::string_view toString(StreamColor color) {
    switch (color) {
    case StreamColor::rec709: return "rec709";
    case StreamColor::sRGB: return "sRGB";
    case StreamColor::displayP3: return "displayP3";
    }
    return {};
}

std::optional<StreamColor> streamColorFromString(std::string_view text) {
    for (auto color : {StreamColor::rec709, StreamColor::sRGB, StreamColor::displayP3}) {
        if (toString(color) == text) return color;
    }
    return std::nullopt;
}

// sRGB shares the 709 primaries, so only transfer() tells those two apart.
std::string_view primaries(StreamColor color) {
    return color == StreamColor::displayP3 ? ImageBufferTag::primariesP3_D65 : ImageBufferTag::primariesITU_R_709_2;
}

// Display P3 takes the sRGB curve and differs from sRGB in its primaries alone.
std::string_view transfer(StreamColor color) {
    return color == StreamColor::rec709 ? ImageBufferTag::transferITU_R_709_2 : ImageBufferTag::transferSRGB;
}

std::string_view matrix(StreamColor) { return ImageBufferTag::matrixITU_R_709_2; }

std::string_view colorSpaceName(StreamColor color) {
    switch (color) {
    case StreamColor::displayP3: return ColorSpace::displayP3;
    case StreamColor::rec709: return ColorSpace::itur709;
    // Leaves the switch for the return below, which also serves a value outside the enumerators.
    case StreamColor::sRGB: break;
    }
    return ColorSpace::sRGB;
}

std::optional<StreamColor> streamColorOfColorSpace(std::string_view name) {
    // Compared in this order, as the encoder's capture check reads them.
    for (auto color : {StreamColor::displayP3, StreamColor::sRGB, StreamColor::rec709}) {
        if (colorSpaceName(color) == name) return color;
    }
    return std::nullopt;
}

std::string_view toString(HEVCProfile profile) {
    return profile == HEVCProfile::main ? "main" : "main44410";
}

std::optional<HEVCProfile> hevcProfileFromString(std::string_view text) {
    if (text == "main") return HEVCProfile::main;
    if (text == "main44410") return HEVCProfile::main44410;
    return std::nullopt;
}

}  // namespace kavri
