/*
 * Writes a frame number into BGRA pixels and reads it back from them. Painting turns the id into
 * five bytes and draws each bit as a pair of opposite half-cells; decoding samples the same
 * positions, rebuilds the bytes and checks them. Both directions must agree on geometry, bit order
 * and checksum, so a change to one needs the same change in the other.
 */
#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"


#include <limits>

namespace kavri {

namespace {

constexpr int cellCount = 40;

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
    // CRC-8 with polynomial 0x07, high bit first, starting from 0. The single byte 0x01 shifts up
    // to 0x80 and then folds to 0x07.
    std::uint8_t crc = 0;
    for (const auto byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// 1 for a bright half-cell, 0 for a dark one, none when its centre square is mixed or grey.
std::optional<int> halfCell(const std::uint8_t* bytes, std::size_t bytesPerRow, int x, int y) {
    std::optional<int> value;
    // Samples just the middle 4x4 pixels of the 8x8 half-cell, so blur in the two-pixel border
    // does not affect the result.
    for (int row = y + 2; row <= y + 5; ++row) {
        for (int column = x + 2; column <= x + 5; ++column) {
            const std::uint8_t* pixel = bytes + static_cast<std::size_t>(row) * bytesPerRow + std::size_t(column) * 4;
            int sample;
            if (pixel[0] <= 64 && pixel[1] <= 64 && pixel[2] <= 64) {
                sample = 0;
            } else if (pixel[0] >= 192 && pixel[1] >= 192 && pixel[2] >= 192) {
                sample = 1;
            } else {
                return std::nullopt;
            }
            if (value && *value != sample) {
                return std::nullopt;
            }
            value = sample;
        }
    }
    return value;
}

}  // namespace

std::optional<SyntheticFrameMarker::Layout> SyntheticFrameMarker::layout(int frameWidth, int frameHeight) {
    if (frameWidth < originX + markerWidth || frameHeight < bottomInset + markerHeight) {
        return std::nullopt;
    }
    // The strip ends 16 rows above the bottom edge: a frame 1080 high puts it at y = 1048,
    // covering rows 1048 to 1063.
    return Layout{originX, frameHeight - bottomInset - markerHeight, markerWidth, markerHeight};
}

std::optional<std::array<std::uint8_t, 5>> SyntheticFrameMarker::payload(std::uint32_t frameID) {
    if (frameID > maximumFrameID) {
        return std::nullopt;
    }
    // The id is stored low byte first, so 0x010203 becomes 03, 02, 01 after the magic byte.
    std::array<std::uint8_t, 5> bytes{magic, static_cast<std::uint8_t>(frameID), static_cast<std::uint8_t>(frameID >> 8),
                                      static_cast<std::uint8_t>(frameID >> 16), 0};
    bytes[4] = crc8(std::span(bytes).first(4));
    return bytes;
}

bool SyntheticFrameMarker::paintBGRA(std::span<std::uint8_t> bytes, int width, int height, std::size_t bytesPerRow,
                                     std::uint32_t frameID) {
    const auto where = layout(width, height);
    const auto marker = payload(frameID);
    // A layout exists only for positive dimensions, so testing it first keeps the casts and the
    // division valid. The division rules out overflow before height is multiplied by the row size.
    if (!where || !marker || bytesPerRow < static_cast<std::size_t>(width) * 4 ||
        bytesPerRow > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(height) ||
        bytes.size() < static_cast<std::size_t>(height) * bytesPerRow) {
        return false;
    }
    for (int cell = 0; cell < cellCount; ++cell) {
        const bool one = ((*marker)[static_cast<std::size_t>(cell / 8)] >> (cell % 8)) & 1;
        for (int row = 0; row < markerHeight; ++row) {
            // Equality flips the colours for a 0 bit: for a 1 the first eight rows are 255 and the
            // rest 0. The magic byte's lowest bit is 1, so the first cell is bright on top.
            const std::uint8_t value = (row < cellSize) == one ? 255 : 0;
            auto* pixel = bytes.data() + static_cast<std::size_t>(where->y + row) * bytesPerRow +
                          static_cast<std::size_t>(where->x + cell * cellSize) * 4;
            // The fourth byte, alpha, keeps its value.
            for (int column = 0; column < cellSize; ++column, pixel += 4) pixel[0] = pixel[1] = pixel[2] = value;
        }
    }
    return true;
}

std::optional<std::uint32_t> SyntheticFrameMarker::decodeBGRA(std::span<const std::uint8_t> bytes, int width,
                                                              int height, std::size_t bytesPerRow) {
    return decodeBGRA(bytes.data(), bytes.size(), width, height, bytesPerRow);
}

std::optional<std::uint32_t> SyntheticFrameMarker::decodeBGRA(const std::uint8_t* bytes, std::size_t byteCount,
                                                              int width, int height, std::size_t bytesPerRow) {
    if (bytes == nullptr || width < originX + markerWidth || height < bottomInset + 2 * cellSize ||
        bytesPerRow < static_cast<std::size_t>(width) * 4 ||
        bytesPerRow > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(height) ||
        byteCount < static_cast<std::size_t>(height) * bytesPerRow) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 5> marker{};
    for (int cell = 0; cell < cellCount; ++cell) {
        const int x = originX + cellSize * cell;
        // These offsets are the strip's top row and the row eight below it, matching layout();
        // they must move together with the inset and cell size.
        const auto upper = halfCell(bytes, bytesPerRow, x, height - 32);
        const auto lower = halfCell(bytes, bytesPerRow, x, height - 24);
        // Equal halves cannot come from a painted cell, so a plain black or white area is turned
        // down here.
        if (!upper || !lower || *upper == *lower) {
            return std::nullopt;
        }
        if (*upper == 1) {
            marker[static_cast<std::size_t>(cell / 8)] |= static_cast<std::uint8_t>(1u << (cell % 8));
        }
    }
    // The checksum covers the magic byte and the id, so a misread bit in either yields no id
    // rather than a wrong number.
    if (marker[0] != magic || marker[4] != crc8(std::span(marker).first(4))) {
        return std::nullopt;
    }
    return std::uint32_t{marker[1]} | (std::uint32_t{marker[2]} << 8) | (std::uint32_t{marker[3]} << 16);
}

}  // namespace kavri
