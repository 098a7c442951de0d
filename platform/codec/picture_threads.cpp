#include "platform/codec/picture_threads.hpp"

#include <algorithm>
#include <thread>

namespace kavri {

// Measured on a busy 15-core machine, 1920x1080 superfast encodes at 71-88 frames a second on
// 4 slices, 39-57 on 8 and 26-42 on 15 (a frame waits for its slowest slice), and fewer slices
// also keep more of the rate for the picture; 3840x2160 is fastest on 6 to 8.
int pictureThreads(int width, int height) {
    constexpr long quarter = 1920L * 1080 / 4;
    const long wanted = (long(width) * height + quarter - 1) / quarter;
    const long cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(wanted, 1L, std::max(1L, (cores + 1) / 2)));
}

}  // namespace kavri
