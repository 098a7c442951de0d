#pragma once

#include <vector>

#include "bench/codec/bare_encoder.hpp"

namespace kavri::bench {

// The stream's true limit: the simulated screen's marked pictures converted and encoded by the
// bare libraries with the codec layer's settings, decoded by bare libavcodec as the device's
// decoder is set up (slice threads, low delay) and converted back to BGRA, one after another in
// one loop, with no session and no network.
struct BaselineRun {
    // Each picture's milliseconds from the start of its conversion to its decoded picture, read
    // back by marker.
    std::vector<double> latencies;
    // Pictures a second that the conversion and the encoder alone managed, decoding left out:
    // the most a stream of this codec and scene can hold here, whatever the rate asked for.
    double encodeFPS = 0;
};
BaselineRun runBaseline(const BareStream& stream, VideoCodec codec, int frames);

}  // namespace kavri::bench
