#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavri {

// The simulated machine's named colour spaces: whether a name is an RGB colour space, and the
// ICC data it yields. Only the three stream colours' spaces exist here.
struct ColorSpaceProfiles {
    static bool isRGB(std::string_view name);
    // None for a name the machine does not know.
    static std::optional<std::vector<std::uint8_t>> iccData(std::string_view name);
};

}  // namespace kavri
