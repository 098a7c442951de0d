/*
 * Turns one requested size into the request plus its rotation, and derives from them the bounds
 * that a size must fit.
 */
#include "KavriMac/media/virtual_display_modes.hpp"

#include <algorithm>

namespace kavri {

VirtualDisplayModes::VirtualDisplayModes(int width, int height) {
    sizes.emplace_back(width, height);
    if (width != height) sizes.emplace_back(height, width);
}

int VirtualDisplayModes::maxPixelsWide() const {
    if (sizes.empty()) return 0;
    return std::max_element(sizes.begin(), sizes.end(), [](auto a, auto b) { return a.first < b.first; })->first;
}

int VirtualDisplayModes::maxPixelsHigh() const {
    if (sizes.empty()) return 0;
    return std::max_element(sizes.begin(), sizes.end(), [](auto a, auto b) { return a.second < b.second; })->second;
}

// Compares each side with its maximum, not with the list: for 1920x1080 both maxima are 1920, so
// 1600x1200 passes.
bool VirtualDisplayModes::supports(int width, int height) const {
    return width > 0 && height > 0 && width <= maxPixelsWide() && height <= maxPixelsHigh();
}

}  // namespace kavri
