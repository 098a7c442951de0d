#include "platform/codec/encoder_tuning.hpp"

#include <algorithm>
#include <thread>

namespace kavri {

EncoderTuning EncoderTuning::of(nal::Family family) {
    if (family == nal::Family::hevc) {
        return EncoderTuning{"libx265", "ultrafast", "zerolatency",
                             "log-level=error:open-gop=0:keyint=-1:scenecut=0:bframes=0:rc-lookahead=0:"
                             "frame-threads=1:wpp=1:repeat-headers=0:aud=0",
                             1};
    }
    const auto cores = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    return EncoderTuning{"libx264", "superfast", "zerolatency", "keyint=infinite:scenecut=0:bframes=0:rc-lookahead=0",
                         cores};
}

}  // namespace kavri
