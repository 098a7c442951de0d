#pragma once

#include <algorithm>

namespace kavri {

// How much sooner the cadence's next tick comes, given how long the capture its tick took had
// waited: captures arrive on the display's refresh and the timer keeps whatever phase it
// started with, so without this a capture waits anywhere up to a whole interval for its tick,
// the same in every frame of a session. The shift is at most `maximumStep` a tick, so ticks
// never come much more often than the interval, and ends once captures wait at most `target`,
// which leaves room for the refresh's jitter.
struct CadencePhase {
    static constexpr double target = 0.0015;
    static constexpr double maximumStep = 0.001;

    static double shift(double captureWaited) { return std::clamp(captureWaited - target, 0.0, maximumStep); }
};

}  // namespace kavri
