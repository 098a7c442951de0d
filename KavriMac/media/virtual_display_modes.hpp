#pragma once

#include <utility>
#include <vector>

namespace kavri {

// The pixel sizes a virtual display made for a request offers: the request and its rotation.
struct VirtualDisplayModes {
    std::vector<std::pair<int, int>> sizes;

    VirtualDisplayModes(int width, int height);

    int maxPixelsWide() const;
    int maxPixelsHigh() const;
    bool supports(int width, int height) const;
};

}  // namespace kavri
