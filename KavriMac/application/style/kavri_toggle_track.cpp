/*
 * Combines the knob's slide with its wobble for one switch value. setOn starts both, while advance
 * and nextStep concern the wobble alone, since the slide is read directly from the clock.
 */
#include "KavriMac/application/style/kavri_toggle_track.hpp"

namespace kavri {

KavriToggleTrack::KavriToggleTrack(KavriButtonMotion motion, bool reduceMotion)
    : motion_(motion), reduceMotion_(reduceMotion), wobble_(motion, reduceMotion) {}

void KavriToggleTrack::appear(bool isOn) {
    isOn_ = isOn;
    knob_.set(isOn ? 1 : 0);
}

void KavriToggleTrack::setOn(bool isOn, double now) {
    // An unchanged value must not make the knob wobble.
    if (isOn == isOn_) return;
    isOn_ = isOn;
    // The position is updated under reduced motion too, so the knob is on the right side once
    // motion returns.
    knob_.animate(isOn ? 1 : 0, now,
                  reduceMotion_ ? KavriAnimation::immediate() : KavriAnimation::animation(motion_.toggle));
    wobble_.flip(now);
}

void KavriToggleTrack::setReduceMotion(bool reduceMotion, double now) {
    reduceMotion_ = reduceMotion;
    wobble_.setReduceMotion(reduceMotion, now);
}

void KavriToggleTrack::removed() { wobble_.removed(); }

void KavriToggleTrack::advance(double now) { wobble_.advance(now); }

double KavriToggleTrack::knobOffset(double now) const { return reduceMotion_ ? 0 : travel * knob_.value(now); }

double KavriToggleTrack::knobOpacity() const {
    if (!reduceMotion_) return 1;
    return isOn_ ? 1 : offOpacity;
}

}  // namespace kavri
