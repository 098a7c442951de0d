#pragma once

#include <cstdint>
#include <vector>

namespace kavri {

// Small real pictures for tests, made with the codec library.
std::vector<std::uint8_t> testPNG(int width, int height);
std::vector<std::uint8_t> testJPEG(int width, int height);
std::vector<std::uint8_t> testTIFF(int width, int height);

}  // namespace kavri
