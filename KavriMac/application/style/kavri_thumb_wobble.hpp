#pragma once

#include "KavriMac/application/style/kavri_animation.hpp"
#include "KavriMac/application/style/kavri_button_motion.hpp"

#include <optional>

namespace kavri {

// The knob's shape machine of the switch: every flip stretches the knob, squashes it 0.24 s
// later and lets it wobble back to a circle. A new flip cancels the running sequence and starts
// again from a circle. With reduced motion the knob keeps its circle. A value on a clock the
// caller passes in; `advance` runs the due steps, each at its own time. Main thread.
class KavriThumbWobble {
public:
    explicit KavriThumbWobble(KavriButtonMotion motion = KavriButtonMotion::standard(), bool reduceMotion = false);

    // The switch's value changed (to either value).
    void flip(double now);
    void setReduceMotion(bool reduceMotion, double now);
    // The knob left the screen: the running sequence is cancelled.
    void removed();
    void advance(double now);

    KavriThumbScale scale(double now) const;
    KavriThumbPhase phase() const { return phase_; }
    bool busy(double now) const;
    std::optional<double> nextStep() const;

private:
    struct Step {
        enum class Kind { squash, settle } kind;
        double due;
    };

    void show(double now, const KavriAnimation& animation);

    KavriButtonMotion motion_;
    bool reduceMotion_;
    KavriThumbPhase phase_ = KavriThumbPhase::rest;
    std::optional<Step> step_;
    AnimatedValue x_{1};
    AnimatedValue y_{1};
};

}  // namespace kavri
