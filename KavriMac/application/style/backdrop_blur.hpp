#pragma once

#include <cstdint>
#include <vector>

namespace kavri {

// Premultiplied RGBA, 8 bits a channel, rows without padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// A Gaussian blur with standard deviation `radius` (in pixels), made of three box passes each
// way. Beyond the edges lies transparency, so the edges fade out (the blur is not opaque).
// Computed once on the CPU: the software renderer draws no shader effects. Throws
// std::invalid_argument when the pixel count does not match the size.
RgbaImage gaussianBlur(const RgbaImage& image, double radius);

}  // namespace kavri
