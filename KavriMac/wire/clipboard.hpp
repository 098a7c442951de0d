#pragma once

#include <cstdint>
#include <string_view>

namespace kavri {

// What bounds a clipboard transfer; the frame header and control validation use these too.
struct Clipboard {
    static constexpr std::int64_t chunkBytes = 131072;
    static constexpr std::int64_t window = 262144;
    static constexpr std::int64_t maximumBytes = 1073741824;
    static constexpr std::string_view capability = "clipboard-v1";
    static constexpr std::string_view pushCapability = "clippush-v1";
};

}  // namespace kavri
