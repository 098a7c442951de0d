#pragma once

#include <cstdint>
#include <vector>

namespace kavri {

// Small real pictures for tests, made with the codec library.
std::vector<std::uint8_t> testPNG(int width, int height);
std::vector<std::uint8_t> testJPEG(int width, int height);
std::vector<std::uint8_t> testTIFF(int width, int height);
// A 2x2 lossy WebP of 70 bytes: its 4:2:0 planes are smaller than what libswscale writes at once.
std::vector<std::uint8_t> tinyWebP();

}  // namespace kavri
