#include "platform/codec/encoder_tuning.hpp"

#include <algorithm>
#include <thread>

namespace kavri {

namespace {

// One thread per core, up to sixteen: past that the slices get too thin to pay for themselves.
int sliceThreads() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

}  // namespace

// Both encoders hand out each frame before the next is read: no B-frames, no look-ahead, no
// scene-cut or periodic key frames (the session asks for key frames), parameter sets only out of
// band. Their speed comes from threads inside the frame, never from frames in flight.
EncoderTuning EncoderTuning::of(nal::Family family) {
    if (family == nal::Family::hevc) {
        // x265: ultrafast with the zero-latency tune. One frame thread, since frame threads hold
        // frames back; wavefront rows run on x265's own pool, which it sizes to the machine (pools
        // set by hand ran at half the speed).
        return EncoderTuning{"libx265", "ultrafast", "zerolatency",
                             "log-level=error:open-gop=0:keyint=-1:scenecut=0:bframes=0:rc-lookahead=0:"
                             "frame-threads=1:wpp=1:repeat-headers=0:aud=0",
                             1, sliceThreads()};
    }
    // x264: one slice per thread keeps a frame's encode to one frame time. Measured with
    // kavri-codec-bench at 1920x1080: ultrafast costs two thirds of superfast's CPU time but
    // gives up CABAC and the 8x8 transform, so a third more bits for the same picture; veryfast
    // costs a quarter more CPU than superfast for little gain on screen content. superfast holds
    // 1080p60 with about a third of an 8-core machine.
    return EncoderTuning{"libx264", "superfast", "zerolatency", "keyint=infinite:scenecut=0:bframes=0:rc-lookahead=0",
                         sliceThreads(), sliceThreads()};
}

}  // namespace kavri
