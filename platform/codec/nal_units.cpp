/*
 * Parses and builds H.264 and HEVC NAL units in memory. Annex B streams are cut into spans, units
 * are classified by the type in their header, and units are written out again behind lengths or
 * gathered into the avcC and hvcC configuration records. Both record builders rely on unitType to
 * sort the parameter sets, and the functions keep no state between calls. Spans from splitAnnexB
 * point into the input, which must outlive them.
 */
#include "platform/codec/nal_units.hpp"

#include "core/big_endian.hpp"

#include <algorithm>
#include <array>

namespace kavri::nal {

namespace {

// Unit bytes without emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<std::uint8_t> unescaped(std::span<const std::uint8_t> unit, std::size_t limit) {
    // The limit counts output bytes, so a caller that needs only the header does not pay for the
    // whole unit.
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::size_t i = 0; i < unit.size() && out.size() < limit; ++i) {
        const std::uint8_t byte = unit[i];
        if (zeros >= 2 && byte == 3) {
            // The count restarts after a dropped byte, so 00 00 03 00 00 03 loses both 3s and
            // gives four zeros.
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

// Writes the high byte first: 0x0123 becomes 01 23. Only the low 16 bits are kept, so values must
// stay below 65536.
void appendBigEndian16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

// For 00 00 00 01 67 00 00 01 68 the first start code matches at 1, so a unit starts at 4; the
// next matches at 5 and closes it as 67, and 68 runs to the end. Bytes before the first start code
// are skipped, and a stream without one gives no units.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream) {
    std::vector<std::span<const std::uint8_t>> units;
    const std::size_t size = stream.size();
    std::size_t i = 0;
    std::size_t start = size;  // start of the current unit, `size` while none
    // Written as an addition because size - 2 would wrap round for streams shorter than two bytes.
    while (i + 2 < size) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start < size) {
                std::size_t end = i;
                while (end > start && stream[end - 1] == 0) {
                    --end;  // trailing zeros belong to the next start code
                }
                if (end > start) {
                    units.push_back(stream.subspan(start, end - start));
                }
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit has no start code after it and takes everything left. A stream that ends in a
    // start code leaves start equal to size and adds nothing.
    if (start < size) {
        units.push_back(stream.subspan(start));
    }
    return units;
}

// H.264 keeps the type in the low five bits, so 0x67 gives 7; HEVC keeps it in the six bits above
// the lowest, so 0x42 gives 33. An empty unit gives -1, which neither isParameterSet nor isPicture
// accepts.
int unitType(Family family, std::span<const std::uint8_t> unit) {
    if (unit.empty()) {
        return -1;
    }
    return family == Family::h264 ? (unit[0] & 0x1F) : ((unit[0] >> 1) & 0x3F);
}

bool isParameterSet(Family family, int type) {
    return family == Family::h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

bool isPicture(Family family, int type) {
    return family == Family::h264 ? (type >= 1 && type <= 5) : (type >= 0 && type <= 31);
}

// The length counts the unit without its own four bytes, which is the framing decodeFrame expects
// in a sample.
void appendLengthPrefixed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
    BigEndianWriter writer(out);
    writer.u32(static_cast<std::uint32_t>(unit.size()));
    writer.bytes(unit);
}

std::vector<std::uint8_t> avcConfiguration(std::span<const std::vector<std::uint8_t>> parameterSets) {
    std::vector<const std::vector<std::uint8_t>*> sps;
    std::vector<const std::vector<std::uint8_t>*> pps;
    for (const auto& set : parameterSets) {
        const int type = unitType(Family::h264, set);
        // Bytes 1 to 3 of the first SPS (profile, compatibility flags, level) are copied into the
        // record's header, so a shorter one cannot be used. With no usable SPS the result is
        // empty.
        if (type == 7 && set.size() >= 4) {
            sps.push_back(&set);
        } else if (type == 8) {
            pps.push_back(&set);
        }
    }
    if (sps.empty()) {
        return {};
    }
    // The low two bits of 0xFF hold the length size minus one, 3 for four-byte prefixes. The SPS
    // count has five bits, hence the cap of 31: two sets give 0xE2.
    std::vector<std::uint8_t> out{1, (*sps[0])[1], (*sps[0])[2], (*sps[0])[3], 0xFF,
                                  static_cast<std::uint8_t>(0xE0 | std::min<std::size_t>(sps.size(), 31))};
    for (std::size_t i = 0; i < std::min<std::size_t>(sps.size(), 31); ++i) {
        appendBigEndian16(out, sps[i]->size());
        out.insert(out.end(), sps[i]->begin(), sps[i]->end());
    }
    out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(pps.size(), 255)));
    for (std::size_t i = 0; i < std::min<std::size_t>(pps.size(), 255); ++i) {
        appendBigEndian16(out, pps[i]->size());
        out.insert(out.end(), pps[i]->begin(), pps[i]->end());
    }
    return out;
}

std::vector<std::uint8_t> hevcConfiguration(std::span<const std::vector<std::uint8_t>> parameterSets,
                                            int chromaFormat, int lumaBitDepth, int chromaBitDepth) {
    // The general profile, tier and level sit byte-aligned at bytes 3 to 14 of the SPS.
    std::array<std::uint8_t, 12> profile{};
    for (const auto& set : parameterSets) {
        if (unitType(Family::hevc, set) == 33) {
            // Emulation-prevention bytes must go first, since one inside the profile fields would
            // shift every byte after it. If there is no SPS, or it is too short, the twelve bytes
            // stay zero.
            const auto bytes = unescaped(set, 15);
            if (bytes.size() == 15) {
                std::copy(bytes.begin() + 3, bytes.end(), profile.begin());
            }
            break;
        }
    }
    std::vector<std::uint8_t> out{1};
    out.insert(out.end(), profile.begin(), profile.end());
    // Bit depths are stored minus 8, so 10-bit luma gives 0xFA, and chroma format 1 gives 0xFD.
    // The last byte ends in 3, again for four-byte lengths.
    out.insert(out.end(), {0xF0, 0x00, 0xFC, static_cast<std::uint8_t>(0xFC | (chromaFormat & 3)),
                           static_cast<std::uint8_t>(0xF8 | ((lumaBitDepth - 8) & 7)),
                           static_cast<std::uint8_t>(0xF8 | ((chromaBitDepth - 8) & 7)), 0x00, 0x00, 0x0F});
    // Sets are grouped by type in order of first appearance, so the caller's order decides the
    // order of the arrays.
    std::vector<int> types;
    for (const auto& set : parameterSets) {
        const int type = unitType(Family::hevc, set);
        if (std::find(types.begin(), types.end(), type) == types.end()) {
            types.push_back(type);
        }
    }
    out.push_back(static_cast<std::uint8_t>(types.size()));
    for (const int type : types) {
        // The top bit marks the array as complete: all sets of this type are in the record and
        // none in the stream.
        out.push_back(static_cast<std::uint8_t>(0x80 | (type & 0x3F)));
        std::size_t count = 0;
        for (const auto& set : parameterSets) {
            count += unitType(Family::hevc, set) == type ? 1 : 0;
        }
        appendBigEndian16(out, count);
        for (const auto& set : parameterSets) {
            if (unitType(Family::hevc, set) == type) {
                appendBigEndian16(out, set.size());
                out.insert(out.end(), set.begin(), set.end());
            }
        }
    }
    return out;
}

}  // namespace kavri::nal
