/*
 * Evaluates a damped spring in closed form, so a value at a given time needs no stepping or stored
 * state. The derived figures and the curve share clampedDamping, which keeps their square roots
 * and divisions defined.
 */
#include "KavriMac/application/style/kavri_spring.hpp"

#include <cmath>
#include <numbers>

namespace kavri {

double KavriSpring::clampedDamping() const {
    if (!(dampingFraction > 0.0001)) return 0.0001;  // a not-a-number fraction too
    if (dampingFraction > 0.9999) return 0.9999;
    return dampingFraction;
}

double KavriSpring::overshoot() const {
    const double z = clampedDamping();
    // A fraction of 0.45 gives about 0.205, so a move from 0 to 1 first peaks near 1.205.
    return std::exp(-std::numbers::pi * z / std::sqrt(1 - z * z));
}

double KavriSpring::settlingDuration() const {
    return 4 / ((2 * std::numbers::pi * clampedDamping()) / response);
}

double KavriSpring::swing(double from, double to, long long steps) const {
    // Each half swing shrinks by the overshoot and changes side: from 0 to 1 at 0.45, step 1 is
    // about 1.205 and step 2 about 0.958.
    const double part = (to - from) * std::pow(overshoot(), static_cast<double>(steps));
    return steps % 2 == 0 ? to - part : to + part;
}

double KavriSpring::peak(double from, double to) const { return to + (to - from) * overshoot(); }

double KavriSpring::rebound(double from, double to) const {
    const double o = overshoot();
    return to - (to - from) * o * o;
}

double KavriSpring::progress(double elapsed) const {
    if (!(elapsed > 0)) return 0;
    // A spring without a positive response jumps to its target, which also avoids dividing by zero
    // below.
    if (!(response > 0)) return 1;
    const double z = clampedDamping();
    const double omega = 2 * std::numbers::pi / response;
    const double damped = omega * std::sqrt(1 - z * z);
    const double decay = std::exp(-z * omega * elapsed);
    return 1 - decay * (std::cos(damped * elapsed) + (z * omega / damped) * std::sin(damped * elapsed));
}

}  // namespace kavri
