#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kavri::nal {

enum class Family { h264, hevc };

// The units of an Annex B byte stream (start codes removed), in order.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

int unitType(Family family, std::span<const std::uint8_t> unit);
bool isParameterSet(Family family, int type);
bool isPicture(Family family, int type);

// Appends the unit behind a 4-byte big-endian length.
void appendLengthPrefixed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit);

// The decoder configuration records that go into a format description's atoms.
std::vector<std::uint8_t> avcConfiguration(std::span<const std::vector<std::uint8_t>> parameterSets);
std::vector<std::uint8_t> hevcConfiguration(std::span<const std::vector<std::uint8_t>> parameterSets,
                                            int chromaFormat, int lumaBitDepth, int chromaBitDepth);

}  // namespace kavri::nal
