#pragma once

#include <map>
#include <string>

namespace kavri {

// The direct route's switch.
struct DirectFeature {
    using Environment = std::map<std::string, std::string>;

    // True exactly when KAVRI_DIRECT is "1".
    static bool enabled(const Environment& environment);
    static bool enabled();
    // The process environment as a map.
    static Environment processEnvironment();
};

}  // namespace kavri
