#pragma once

#include "platform/codec/nal_units.hpp"

namespace kavri {

// The real-time settings the codec layer gives each software encoder, in one place so that the
// benchmark's plain loop runs with exactly the same ones.
struct EncoderTuning {
    const char* library;  // the libavcodec encoder's name
    const char* preset;
    const char* tune;
    const char* params;  // the library's own key=value list, ':' between pairs
    int threads = 1;     // libavcodec's thread count: x264's slice threads, x265's frame threads
    int conversionThreads = 1;  // libswscale's slice threads for the BGRA conversion

    static EncoderTuning of(nal::Family family);
};

}  // namespace kavri
