#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/media/format_description.hpp"

namespace kavri {

// A video format description made from a stream's own parameter sets, as the platform makes one
// for a decoder: the coded picture's display size, the colour tags its sequence parameter set
// carries, and the codec's configuration record. `codecType` is 'avc1' (SPS then PPS) or 'hvc1'
// (VPS, SPS, PPS and any further sets). Returns a status; `format` is set only on success.
std::int32_t createVideoFormatDescription(std::uint32_t codecType, std::span<const std::vector<std::uint8_t>> parameterSets,
                                          int nalUnitHeaderLength, std::shared_ptr<const FormatDescription>& format);

}  // namespace kavri
