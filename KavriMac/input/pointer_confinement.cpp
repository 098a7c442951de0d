/*
 * Computes pointer positions that stay within a display rectangle, without keeping any state.
 */
#include "KavriMac/input/pointer_confinement.hpp"

#include <cmath>
#include <limits>

namespace kavri {
namespace {

double clampAxis(double value, double minimum, double maximum) {
    // The largest double below the maximum: on an axis from 0 to 1920, a value of 1920 or more
    // lands just under 1920.
    double below = std::nextafter(maximum, -std::numeric_limits<double>::infinity());
    return std::min(std::max(value, minimum), below);
}

}  // namespace

bool PointerConfinement::usable(const Rect& rect) {
    return std::isfinite(rect.minX()) && std::isfinite(rect.minY()) && std::isfinite(rect.size.width) &&
           std::isfinite(rect.size.height) && rect.size.width > 0 && rect.size.height > 0;
}

Point PointerConfinement::clamp(Point point, const Rect& rect) {
    return {clampAxis(point.x, rect.minX(), rect.maxX()), clampAxis(point.y, rect.minY(), rect.maxY())};
}

Point PointerConfinement::move(Point from, Point by, const Rect& within) {
    if (!usable(within)) return from;
    return clamp({from.x + by.x, from.y + by.y}, within);
}

Point PointerConfinement::resolve(std::optional<Point> actual, std::optional<Point> previous, const Rect& bounds,
                                  bool movedRecently) {
    // Without usable bounds nothing is clamped, and the previous position wins over the actual
    // one.
    if (!usable(bounds)) return previous.value_or(actual.value_or(Point{}));
    // The system's position may lag behind a recent move, so the stored one is preferred.
    if (movedRecently && previous) return clamp(*previous, bounds);
    if (actual && bounds.contains(*actual)) return *actual;
    if (!previous) return bounds.center();
    return clamp(*previous, bounds);
}

}  // namespace kavri
