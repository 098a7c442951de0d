#include "KavriMac/application/style/kavri_animation.hpp"

#include <cmath>

namespace kavri {
namespace {

// The platform's ease-out timing curve, the cubic Bezier through (0, 0), (0, 0), (0.58, 1), (1, 1):
// the curve parameter for time x by bisection (x grows with it), then its y.
double easeOutCurve(double x) {
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    // One coordinate of the curve whose second control point has that coordinate `second`.
    auto bezier = [](double second, double s) { return 3 * (1 - s) * s * s * second + s * s * s; };
    double low = 0;
    double high = 1;
    for (int step = 0; step < 60; ++step) {
        const double middle = (low + high) / 2;
        (bezier(0.58, middle) < x ? low : high) = middle;
    }
    return bezier(1, (low + high) / 2);
}

}  // namespace

KavriAnimation KavriAnimation::kavri(const KavriSpring& spring, bool reduceMotion, double duration) {
    return reduceMotion ? easeOut(duration) : animation(spring);
}

double KavriAnimation::progress(double elapsed) const {
    switch (kind) {
        case Kind::immediate:
            return 1;
        case Kind::easeOut:
            return duration > 0 ? easeOutCurve(elapsed / duration) : 1;
        case Kind::spring:
            return elapsed >= finishTime() ? 1 : spring.progress(elapsed);
    }
    return 1;
}

double KavriAnimation::finishTime() const {
    switch (kind) {
        case Kind::immediate:
            return 0;
        case Kind::easeOut:
            return duration > 0 ? duration : 0;
        case Kind::spring:
            return 2 * spring.settlingDuration();
    }
    return 0;
}

double AnimatedValue::value(double now) const {
    const double progress = animation_.progress(now - start_);
    if (from_ == to_ || progress == 1) return to_;
    return from_ + (to_ - from_) * progress;
}

bool AnimatedValue::moving(double now) const { return from_ != to_ && now - start_ < animation_.finishTime(); }

void AnimatedValue::animate(double target, double now, const KavriAnimation& animation) {
    from_ = animation.kind == KavriAnimation::Kind::immediate ? target : value(now);
    to_ = target;
    start_ = now;
    animation_ = animation;
}

}  // namespace kavri
