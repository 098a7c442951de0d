#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kavri {

// A frame number painted into a test picture as 40 black-and-white cells near the bottom-left
// corner: a magic byte, a 24-bit id and a CRC-8, least significant bit first. Cell i shows bit i
// as a bright upper and dark lower half for 1, the reverse for 0.
struct SyntheticFrameMarker {
    static constexpr std::uint8_t magic = 0xD3;
    static constexpr std::uint32_t maximumFrameID = 0xFFFFFF;
    static constexpr int cellSize = 8;
    static constexpr int markerWidth = 320;
    static constexpr int markerHeight = 16;
    static constexpr int originX = 16;
    static constexpr int bottomInset = 16;

    struct Layout {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;

        bool operator==(const Layout&) const = default;
    };

    // Where the strip goes; none for a frame narrower than 336 or lower than 32 pixels.
    static std::optional<Layout> layout(int frameWidth, int frameHeight);
    // The 5 marker bytes; none for an id above maximumFrameID.
    static std::optional<std::array<std::uint8_t, 5>> payload(std::uint32_t frameID);
    // Paints the marker of `frameID` into BGRA pixels; false (nothing painted) when the frame is
    // too small, the id too large or the bytes too few for the rows.
    static bool paintBGRA(std::span<std::uint8_t> bytes, int width, int height, std::size_t bytesPerRow,
                          std::uint32_t frameID);
    // The id read back from BGRA pixels, or none when no valid marker is there.
    static std::optional<std::uint32_t> decodeBGRA(std::span<const std::uint8_t> bytes, int width, int height,
                                                   std::size_t bytesPerRow);
    static std::optional<std::uint32_t> decodeBGRA(const std::uint8_t* bytes, std::size_t byteCount, int width,
                                                   int height, std::size_t bytesPerRow);
};

}  // namespace kavri
