#pragma once

namespace kavri {

// A spring of the application's motion: the response in seconds and the damping fraction. The
// curve is our own closed form of a damped oscillator with zero start velocity,
//   x(t) = 1 - e^(-zwt) (cos wd t + (zw / wd) sin wd t),  w = 2 pi / response, wd = w sqrt(1 - z^2),
// so its first swing passes the target by exactly `overshoot`.
struct KavriSpring {
    double response = 0;
    double dampingFraction = 0;

    bool operator==(const KavriSpring&) const = default;

    // The damping fraction the derived values use: within 0.0001 and 0.9999, so 1 - z^2 stays
    // positive (an over-damped spring counts as 0.9999).
    double clampedDamping() const;
    // The fraction by which the first swing passes its target.
    double overshoot() const;
    // Four time constants of the decay, in seconds.
    double settlingDuration() const;
    // The value at the n-th extreme of the swing from `from` towards `to` (n = 0 is `from`).
    double swing(double from, double to, long long steps) const;
    double peak(double from, double to) const;
    double rebound(double from, double to) const;

    // The curve's progress from 0 towards 1, `elapsed` seconds after the animation began.
    double progress(double elapsed) const;
};

}  // namespace kavri
