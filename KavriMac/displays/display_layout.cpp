/*
 * Copies the active displays into a list and answers point queries from that copy, without asking
 * the system again. Both queries walk the list in the system's order, so where frames overlap the
 * earlier screen answers.
 */
#include "KavriMac/displays/display_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/display/display_system.hpp"

namespace kavri {

DisplayLayout DisplayLayout::current() { return current(DisplaySystem::current()); }

DisplayLayout DisplayLayout::current(const DisplaySystem& system) {
    DisplayLayout layout;
    for (DisplayID id : system.activeDisplayList()) layout.screens.push_back({id, system.displayBounds(id)});
    return layout;
}

std::optional<DisplayLayout::Screen> DisplayLayout::screen(Point containing) const {
    for (const auto& candidate : screens) {
        if (candidate.frame.contains(containing)) return candidate;
    }
    return std::nullopt;
}

Point DisplayLayout::clamp(Point point) const {
    // With no screens there is nothing to clamp to, so the point comes back as it was.
    if (screens.empty() || screen(point)) return point;
    Point nearest = point;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& candidate : screens) {
        // Frames exclude their maximum edges, hence the 1 subtracted below: for a frame from 0 to
        // 1920, x = 2000 becomes 1919, which the frame still contains.
        const Rect& frame = candidate.frame;
        // min then max, so a frame narrower than one point still gives its min edge.
        const Point inside{std::max(std::min(point.x, frame.maxX() - 1), frame.minX()),
                           std::max(std::min(point.y, frame.maxY() - 1), frame.minY())};
        const double distance = std::hypot(inside.x - point.x, inside.y - point.y);
        if (distance < best) {
            best = distance;
            nearest = inside;
        }
    }
    return nearest;
}

}  // namespace kavri
