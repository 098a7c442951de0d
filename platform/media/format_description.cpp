/*
 * Builds a compressed-video format description by moving the optional extensions and the parameter
 * sets into members that the accessors expose read-only; no argument is checked here.
 */
#include "platform/media/format_description.hpp"

namespace kavri {

FormatDescription::FormatDescription(std::uint32_t codecType, int width, int height,
                                     std::optional<MediaValue> extensions, std::vector<Bytes> parameterSets,
                                     int nalUnitHeaderLength)
    : codecType_(codecType),
      width_(width),
      height_(height),
      extensions_(std::move(extensions)),
      parameterSets_(std::move(parameterSets)),
      nalUnitHeaderLength_(nalUnitHeaderLength) {}

}  // namespace kavri
