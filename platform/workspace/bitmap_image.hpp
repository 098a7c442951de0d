#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavri {

// A decoded picture and its representations, as the pasteboard's image types want them.
// Decodes PNG, JPEG, TIFF, GIF, BMP and WebP data (found by content, not by name).
class BitmapImage {
public:
    struct Limits {
        std::size_t maximumBytes;
        std::int64_t maximumPixels;
    };

    // None when the data is no picture, is damaged, or breaks a limit; the pixel limit is enforced
    // by the decoder before it allocates the picture.
    static std::optional<BitmapImage> decode(std::span<const std::uint8_t> data, const Limits& limits);

    // A picture from rows of RGBA, top first; none when the pixels do not fill width x height.
    static std::optional<BitmapImage> fromRGBA(int width, int height, std::vector<std::uint8_t> pixels);

    std::optional<std::vector<std::uint8_t>> tiffRepresentation() const;
    std::optional<std::vector<std::uint8_t>> pngRepresentation() const;

    int width() const { return width_; }
    int height() const { return height_; }
    // Rows of RGBA, top first.
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

private:
    BitmapImage(int width, int height, std::vector<std::uint8_t> pixels)
        : width_(width), height_(height), pixels_(std::move(pixels)) {}

    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace kavri
