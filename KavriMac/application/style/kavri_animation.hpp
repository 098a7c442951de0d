#pragma once

#include "KavriMac/application/style/kavri_spring.hpp"

namespace kavri {

// How a state change is animated: at once, along an ease-out curve of a duration, or along a
// spring. Pure: the progress is a function of the seconds since the change began.
struct KavriAnimation {
    enum class Kind { immediate, easeOut, spring };

    Kind kind = Kind::immediate;
    double duration = 0;  // easeOut
    KavriSpring spring;   // spring

    bool operator==(const KavriAnimation&) const = default;

    static KavriAnimation immediate() { return {}; }
    static KavriAnimation easeOut(double duration) { return {Kind::easeOut, duration, {}}; }
    // The spring with a blend duration of 0.
    static KavriAnimation animation(const KavriSpring& spring) { return {Kind::spring, 0, spring}; }
    // An ease-out curve of `duration` when motion is reduced, else the spring.
    static KavriAnimation kavri(const KavriSpring& spring, bool reduceMotion, double duration);

    // Progress from 0 towards 1 (a spring swings past 1 on its way).
    double progress(double elapsed) const;
    // Seconds after which the curve counts as at rest and is drawn at its target: the duration of
    // an ease-out, two settling durations of a spring (less than 0.05 % of the distance left).
    double finishTime() const;
};

// One number that moves from where it is to a new target along an animation, on a clock the
// caller passes in.
class AnimatedValue {
public:
    explicit AnimatedValue(double value = 0) : from_(value), to_(value) {}

    double value(double now) const;
    double target() const { return to_; }
    bool moving(double now) const;
    // Starts towards `target` from the value shown at `now`.
    void animate(double target, double now, const KavriAnimation& animation);
    void set(double value) { animate(value, 0, KavriAnimation::immediate()); }

private:
    double from_;
    double to_;
    double start_ = 0;
    KavriAnimation animation_;
};

}  // namespace kavri
