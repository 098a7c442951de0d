#pragma once

#include "platform/codec/nal_units.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kavri {

// The real-time settings the codec layer gives each software encoder, in one place so that the
// benchmark's plain loop runs with exactly the same ones.
struct EncoderTuning {
    const char* library;  // "libx264", through libavcodec; "libx265", driven directly
    const char* preset;
    const char* tune;
    const char* params;  // the library's own key=value list, ':' between pairs
    int threads = 1;     // x264's slice threads; x265's frame threads
    int conversionThreads = 1;  // libswscale's slice threads for the BGRA conversion

    // The settings for one stream's codec and picture size.
    static EncoderTuning of(nal::Family family, int width, int height);

    // `params` as name and value pairs, in order.
    std::vector<std::pair<std::string, std::string>> paramPairs() const;
};

}  // namespace kavri
