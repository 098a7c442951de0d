/*
 * Gives the surface tests a short rectangle builder and a stream operator that lets GoogleTest
 * print rectangles readably on failure.
 */
#pragma once

#include "core/geometry.hpp"

#include <ostream>

namespace kavri {

inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
}

inline Rect rect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

}  // namespace kavri
