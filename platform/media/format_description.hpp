#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/media_dictionary.hpp"

namespace kavri {

// The description of a compressed video format: codec, coded size, extensions and, for the
// parameter-set codecs, the parameter sets carried out of band.
class FormatDescription {
public:
    using Bytes = std::vector<std::uint8_t>;

    FormatDescription(std::uint32_t codecType, int width, int height, std::optional<MediaValue> extensions = {},
                      std::vector<Bytes> parameterSets = {}, int nalUnitHeaderLength = 4);

    std::uint32_t codecType() const { return codecType_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The extensions as stored; null when there are none. They need not be a dictionary.
    const MediaValue* extensions() const { return extensions_ ? &*extensions_ : nullptr; }
    const std::vector<Bytes>& parameterSets() const { return parameterSets_; }
    int nalUnitHeaderLength() const { return nalUnitHeaderLength_; }

private:
    std::uint32_t codecType_;
    int width_;
    int height_;
    std::optional<MediaValue> extensions_;
    std::vector<Bytes> parameterSets_;
    int nalUnitHeaderLength_;
};

}  // namespace kavri
