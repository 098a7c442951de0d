/*
 * Drives the switch knob's scale through stretch, squash and wobble. flip starts the stretch and
 * queues the first step; advance runs the queued steps, each queuing or ending the next. show
 * reads the phase, so the phase has to be set before it is called.
 */
#include "KavriMac/application/style/kavri_thumb_wobble.hpp"

#include "KavriMac/application/style/motion_wait.hpp"

namespace kavri {

KavriThumbWobble::KavriThumbWobble(KavriButtonMotion motion, bool reduceMotion)
    : motion_(motion), reduceMotion_(reduceMotion) {}

void KavriThumbWobble::show(double now, const KavriAnimation& animation) {
    // The phase may move on under reduced motion, but the circle is shown in its place, without
    // animation.
    const auto scale = motion_.thumbScale(reduceMotion_ ? KavriThumbPhase::rest : phase_);
    const auto shown = reduceMotion_ ? KavriAnimation::immediate() : animation;
    x_.animate(scale.x, now, shown);
    y_.animate(scale.y, now, shown);
}

void KavriThumbWobble::flip(double now) {
    if (reduceMotion_) {
        // A running sequence goes on; its shapes do not show while motion stays reduced.
        phase_ = KavriThumbPhase::rest;
        show(now, KavriAnimation::immediate());
        return;
    }
    step_.reset();
    phase_ = KavriThumbPhase::rest;
    // Snapping to the circle first gives the stretch the same start even when the flip interrupts
    // a squash or wobble.
    show(now, KavriAnimation::immediate());
    phase_ = KavriThumbPhase::stretched;
    show(now, KavriAnimation::easeOut(motion_.toggleStretchRise));
    step_ = Step{Step::Kind::squash, now + wholeNanosecondWait(motion_.toggleStretchHold)};
}

void KavriThumbWobble::setReduceMotion(bool reduceMotion, double now) {
    if (reduceMotion == reduceMotion_) return;
    reduceMotion_ = reduceMotion;
    // Turning reduced motion off in the middle of a sequence shows the current phase's shape at
    // once, and the queued step continues from there.
    show(now, KavriAnimation::immediate());
}

void KavriThumbWobble::removed() { step_.reset(); }

void KavriThumbWobble::advance(double now) {
    while (step_ && step_->due <= now) {
        // Copied because step_ is overwritten or reset before the due time is last used. With the
        // standard tokens a flip at 0 squashes at 0.24 s and settles at 0.30 s.
        const auto step = *step_;
        if (step.kind == Step::Kind::squash) {
            phase_ = KavriThumbPhase::squashed;
            step_ = Step{Step::Kind::settle, step.due + wholeNanosecondWait(motion_.toggleEndSquashDuration)};
            show(step.due, KavriAnimation::easeOut(motion_.toggleEndSquashDuration));
        } else {
            phase_ = KavriThumbPhase::rest;
            step_.reset();
            show(step.due, KavriAnimation::animation(motion_.toggleWobble));
        }
    }
}

KavriThumbScale KavriThumbWobble::scale(double now) const { return {x_.value(now), y_.value(now)}; }

bool KavriThumbWobble::busy(double now) const { return step_ || x_.moving(now) || y_.moving(now); }

std::optional<double> KavriThumbWobble::nextStep() const {
    if (!step_) return std::nullopt;
    return step_->due;
}

}  // namespace kavri
