#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/geometry.hpp"

namespace kavri {

class DisplaySystem;

// A snapshot of the active displays in global display coordinates. Immutable once made;
// `current` may be read on any thread.
struct DisplayLayout {
    struct Screen {
        std::uint32_t id = 0;
        Rect frame;

        bool operator==(const Screen&) const = default;
    };

    std::vector<Screen> screens;

    static DisplayLayout current();
    static DisplayLayout current(const DisplaySystem& system);

    // The first screen, in list order, whose frame holds the point (maximum edges excluded).
    std::optional<Screen> screen(Point containing) const;
    // The point itself when some screen holds it, else the nearest point on the last row or
    // column inside some screen; the earlier screen wins a tie.
    Point clamp(Point point) const;

    bool operator==(const DisplayLayout&) const = default;
};

}  // namespace kavri
