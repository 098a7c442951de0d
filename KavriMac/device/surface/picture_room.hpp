#pragma once

#include "core/geometry.hpp"

#include <limits>
#include <vector>

namespace kavri {

// Free room on the screen: the largest axis-aligned rectangle in an area that touches none of a
// few obstacles.
struct PictureRoom {
    // Rectangles that touch, or overlap by less than this, do not overlap.
    static constexpr double tolerance = 1e-6;
    static constexpr Size unlimited{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};

    static bool overlaps(const Rect& a, const Rect& b);
    // `limit` only ranks the candidates; the result is not trimmed to it. Ties keep the first
    // found, scanning left edges, right edges, top edges and bottom edges in ascending order.
    static Rect largest(const Rect& area, const std::vector<Rect>& obstacles, Size limit = unlimited);
    // The largest room in `area` at least the layout's gap clear of every rectangle.
    static Rect picture(const Rect& area, const std::vector<Rect>& clearOf);
};

}  // namespace kavri
