#pragma once

#include "KavriMac/application/style/kavri_animation.hpp"
#include "KavriMac/application/style/kavri_button_motion.hpp"

#include <optional>

namespace kavri {

// A view that arrives: invisible at three quarters of its size until `delay` plus 16 ms after it
// is first shown, then it fades in and springs to full size (with reduced motion it only fades).
// Once per view: it never goes back. Removal ends the waits early and the arrival still happens.
// A value on a clock the caller passes in, always on the standard tokens. Main thread.
class KavriPopIn {
public:
    static constexpr double settleWait = 0.016;

    explicit KavriPopIn(double delay = 0, bool reduceMotion = false);

    // The view is shown: starts the wait unless it already arrived or waits.
    void appear(double now);
    // The view is removed: a running wait ends at once.
    void removed(double now);
    void setReduceMotion(bool reduceMotion) { reduceMotion_ = reduceMotion; }
    void advance(double now);

    bool shown() const { return shown_; }
    bool visible() const { return visible_; }
    double scale(double now) const;
    double opacity(double now) const { return opacity_.value(now); }
    bool busy(double now) const { return due_.has_value() || opacity_.moving(now) || size_.moving(now); }
    std::optional<double> nextStep() const { return due_; }

private:
    void arrive(double now);

    KavriButtonMotion motion_ = KavriButtonMotion::standard();
    double delay_;
    bool reduceMotion_;
    bool shown_ = false;
    bool visible_ = false;
    std::optional<double> due_;
    AnimatedValue opacity_{0};
    AnimatedValue size_{0};  // shown as 0 or 1, animated
};

}  // namespace kavri
