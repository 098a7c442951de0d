#pragma once

#include <optional>
#include <string_view>

namespace kavri {

// The colour profile a stream is captured and tagged in.
enum class StreamColor { rec709, sRGB, displayP3 };

std::string_view toString(StreamColor color);
std::optional<StreamColor> streamColorFromString(std::string_view text);
// The image-buffer tags of the colour; the matrix is ITU-R 709-2 for every colour.
std::string_view primaries(StreamColor color);
std::string_view transfer(StreamColor color);
std::string_view matrix(StreamColor color);
// The colour space capture delivers the colour in, and the colour of a colour-space name (none
// for any other name).
std::string_view colorSpaceName(StreamColor color);
std::optional<StreamColor> streamColorOfColorSpace(std::string_view name);

enum class HEVCProfile { main, main44410 };

std::string_view toString(HEVCProfile profile);
std::optional<HEVCProfile> hevcProfileFromString(std::string_view text);

}  // namespace kavri
