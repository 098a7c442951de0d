/*
 * Delays a view's arrival, then starts its fade and its growth together. appear sets a due time,
 * and either advance or removed leads to arrive, which runs its animations once.
 */
#include "KavriMac/application/style/kavri_pop_in.hpp"

#include "KavriMac/application/style/motion_wait.hpp"

namespace kavri {

KavriPopIn::KavriPopIn(double delay, bool reduceMotion) : delay_(delay), reduceMotion_(reduceMotion) {}

void KavriPopIn::appear(double now) {
    if (shown_ || due_) return;
    due_ = now + wholeNanosecondWait(delay_) + wholeNanosecondWait(settleWait);
}

void KavriPopIn::removed(double now) {
    // The task does not look for cancellation: its waits just end.
    if (due_) arrive(now);
}

void KavriPopIn::advance(double now) {
    // The animations start at the due time, so a late call joins them partway.
    if (due_ && *due_ <= now) arrive(*due_);
}

void KavriPopIn::arrive(double now) {
    due_.reset();
    if (shown_) return;
    visible_ = true;
    opacity_.animate(1, now, KavriAnimation::easeOut(motion_.popInFade));
    shown_ = true;
    size_.animate(1, now, KavriAnimation::kavri(motion_.popIn, reduceMotion_, motion_.reduceMotionDuration));
}

double KavriPopIn::scale(double now) const {
    if (reduceMotion_) return 1;
    // Size 0.5 gives 0.875; a size above 1 carries the view past full scale.
    return motion_.popInScale + (1 - motion_.popInScale) * size_.value(now);
}

}  // namespace kavri
