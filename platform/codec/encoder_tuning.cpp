#include "platform/codec/encoder_tuning.hpp"

#include <algorithm>
#include <string_view>

#include "platform/codec/picture_threads.hpp"

namespace kavri {

// Both encoders hand out each frame before the next is read: no B-frames, no look-ahead, no
// scene-cut or periodic key frames (the session asks for key frames), parameter sets only out of
// band. Their speed comes from threads inside the frame, never from frames in flight.
EncoderTuning EncoderTuning::of(nal::Family family, int width, int height) {
    const int threads = pictureThreads(width, height);
    if (family == nal::Family::hevc) {
        // x265: ultrafast with the zero-latency tune. One frame thread, since frame threads hold
        // frames back; wavefront rows run on x265's own pool, which it sizes to the machine (pools
        // set by hand ran at half the speed). libx265 3.5 also holds a frame back with more than
        // one slice. On an idle 15-core machine this encodes 1920x1080 at about 37 frames a
        // second (2 frame threads: 87, 3: 103, each a frame later); smaller coding units and a
        // lower RD level gained under a tenth and let the rate run over. The quantiser stays at
        // 20 or above (about 46 dB on the desktop): without a floor libx265 spends a still
        // desktop's whole budget polishing it towards lossless (QP 1.4, 60 dB), and those frames
        // are slow. kavri-stream-bench, HEVC desktop 1920x1080, three runs alternating, load 3-5:
        // 57.0-57.6 frames a second at 1.0 Mbit/s against 54.6-55.8 at 3.6.
        return EncoderTuning{"libx265", "ultrafast", "zerolatency",
                             "log-level=error:open-gop=0:keyint=-1:scenecut=0:bframes=0:rc-lookahead=0:"
                             "frame-threads=1:wpp=1:repeat-headers=0:aud=0:qpmin=20",
                             1, threads};
    }
    // x264: slice threads keep a frame's encode within one frame time. CPU time per
    // 1920x1080 frame, conversion included, measured with kavri-codec-bench on a busy 15-core
    // machine: ultrafast 27 ms, superfast 40 ms, veryfast 50 ms, faster 79 ms. superfast needs
    // about 2.4 cores at 60 frames a second, so 1080p60 leaves most of an 8-core machine free,
    // and unlike ultrafast it keeps CABAC and the 8x8 transform.
    return EncoderTuning{"libx264", "superfast", "zerolatency", "keyint=infinite:scenecut=0:bframes=0:rc-lookahead=0",
                         threads, threads};
}

std::vector<std::pair<std::string, std::string>> EncoderTuning::paramPairs() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::string_view rest = params; !rest.empty();) {
        const auto end = std::min(rest.find(':'), rest.size());
        const std::string_view pair = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto equals = std::min(pair.find('='), pair.size());
        pairs.emplace_back(pair.substr(0, equals), pair.substr(std::min(equals + 1, pair.size())));
    }
    return pairs;
}

}  // namespace kavri
