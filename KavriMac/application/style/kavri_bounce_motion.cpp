/*
 * Runs a button's pose through press, held squash, stretch and return. Events change the flags and
 * the phase first, then show derives the pose from them through target and starts an animation for
 * the fields that differ. A release only queues a step, so the caller has to keep calling advance,
 * with nextStep giving the due time, or the button stays squashed.
 */
#include "KavriMac/application/style/kavri_bounce_motion.hpp"

#include "KavriMac/application/style/motion_wait.hpp"

namespace kavri {

KavriBounceMotion::KavriBounceMotion(KavriButtonMotion motion, bool reduceMotion)
    : motion_(motion), reduceMotion_(reduceMotion) {
    show(0, KavriAnimation::immediate());
}

KavriButtonVisual KavriBounceMotion::target() const {
    // With reduced motion the pressed flag decides rather than the phase, so a queued release step
    // cannot change the pose.
    if (reduceMotion_) return motion_.visual(isPressed_, hovering_ && !isPressed_, true);
    switch (phase_) {
        case Phase::rest:
            return motion_.visual(false, hovering_, false);
        case Phase::pressed:
            return motion_.visual(true, false, false);
        case Phase::stretched:
            return motion_.releaseVisual();
    }
    return KavriButtonVisual::identity();
}

void KavriBounceMotion::show(double now, const KavriAnimation& animation) {
    const auto pose = target();
    // A field whose target stays keeps its running animation, as an unchanged value does.
    auto move = [&](AnimatedValue& value, double to) {
        // An immediate show is passed on even for an equal target; otherwise a curve already
        // heading there would keep running.
        if (value.target() != to || animation.kind == KavriAnimation::Kind::immediate) value.animate(to, now, animation);
    };
    move(scaleX_, pose.scaleX);
    move(scaleY_, pose.scaleY);
    move(offsetY_, pose.offsetY);
    move(rotation_, pose.rotationDegrees);
    move(opacity_, pose.opacity);
}

void KavriBounceMotion::setPressed(bool pressed, double now) {
    // A repeated flag must not restart the press time or queue a second release.
    if (pressed == isPressed_) return;
    isPressed_ = pressed;
    if (reduceMotion_) {
        show(now, KavriAnimation::immediate());
        return;
    }
    release_.reset();
    if (pressed) {
        pressedAt_ = now;
        phase_ = Phase::pressed;
        show(now, KavriAnimation::easeOut(motion_.pressDuration));
    } else {
        // The phase stays pressed here, which keeps the squash on screen until the stretch step
        // runs.
        startRelease(now);
    }
}

void KavriBounceMotion::startRelease(double now) {
    // Without a recorded press time the full hold applies. Released 0.05 s after the press, the
    // standard tokens leave 0.1 + 0.1 - 0.05 = 0.15 s to wait.
    const double elapsed = pressedAt_ ? now - *pressedAt_ : 0;
    const double hold = motion_.squashHold(elapsed);
    release_ = ReleaseStep{ReleaseStep::Kind::stretch, now + wholeNanosecondWait(hold)};
}

void KavriBounceMotion::setHovering(bool hovering, double now) {
    if (reduceMotion_) return;
    hovering_ = hovering;
    // While pressed or stretched the target ignores hovering, so nothing moves now; the settle
    // step picks the flag up.
    show(now, KavriAnimation::animation(motion_.hover));
}

void KavriBounceMotion::setReduceMotion(bool reduceMotion, double now) {
    if (reduceMotion == reduceMotion_) return;
    reduceMotion_ = reduceMotion;
    show(now, KavriAnimation::immediate());
}

void KavriBounceMotion::removed() { release_.reset(); }

void KavriBounceMotion::advance(double now) {
    // A late call catches up on both steps. Each is timed from the previous due time, not from
    // now, so lateness does not add up: a stretch due at 0.2 s puts the settle at 0.34 s.
    while (release_ && release_->due <= now) {
        const auto step = *release_;
        if (step.kind == ReleaseStep::Kind::stretch) {
            phase_ = Phase::stretched;
            release_ = ReleaseStep{ReleaseStep::Kind::settle, step.due + wholeNanosecondWait(motion_.releaseHold)};
            show(step.due, reduceMotion_ ? KavriAnimation::immediate() : KavriAnimation::easeOut(motion_.releaseRise));
        } else {
            phase_ = Phase::rest;
            release_.reset();
            show(step.due, reduceMotion_ ? KavriAnimation::immediate() : KavriAnimation::animation(motion_.release));
        }
    }
}

KavriButtonVisual KavriBounceMotion::pose(double now) const {
    return {scaleX_.value(now), scaleY_.value(now), offsetY_.value(now), rotation_.value(now), opacity_.value(now)};
}

bool KavriBounceMotion::busy(double now) const {
    return release_ || scaleX_.moving(now) || scaleY_.moving(now) || offsetY_.moving(now) || rotation_.moving(now) ||
           opacity_.moving(now);
}

std::optional<double> KavriBounceMotion::nextStep() const {
    if (!release_) return std::nullopt;
    return release_->due;
}

}  // namespace kavri
