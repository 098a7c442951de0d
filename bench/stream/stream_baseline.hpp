#pragma once

#include <vector>

#include "bench/codec/bare_encoder.hpp"

namespace kavri::bench {

// The stream's true limit: the simulated screen's marked pictures converted and encoded by the
// bare libraries with the codec layer's settings, decoded by bare libavcodec as the device's
// decoder is set up (slice threads, low delay) and converted back to BGRA, one after another in
// one loop, with no session and no network. Answers each picture's milliseconds from the start
// of its conversion to its decoded picture, read back by marker.
std::vector<double> baselineLatencies(const BareStream& stream, VideoCodec codec, int frames);

}  // namespace kavri::bench
