#pragma once

#include "core/geometry.hpp"

#include <optional>

namespace kavri {

// Keeps a pointer inside one display's bounds, in global display coordinates.
struct PointerConfinement {
    // Finite, with a positive width and height.
    static bool usable(const Rect& rect);
    // Inside the half-open rectangle: never on its right or bottom edge.
    static Point clamp(Point point, const Rect& rect);
    // `point` unchanged when `rect` is not usable.
    static Point move(Point from, Point by, const Rect& within);
    // Where the pointer is taken to be: the position just set while a move is recent, else
    // the system's position when it lies inside, else a point inside the bounds.
    static Point resolve(std::optional<Point> actual, std::optional<Point> previous, const Rect& bounds,
                         bool movedRecently);
};

}  // namespace kavri
