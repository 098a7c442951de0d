#pragma once

#include "KavriMac/application/style/kavri_animation.hpp"
#include "KavriMac/application/style/kavri_button_motion.hpp"
#include "KavriMac/application/style/kavri_thumb_wobble.hpp"

#include <optional>

namespace kavri {

// The switch's track and knob: the knob slides between the ends with the toggle spring and
// wobbles on every flip; with reduced motion it stays at the leading end and only its opacity
// (and the track's colour) tells the value. A value on a clock the caller passes in. Main thread.
class KavriToggleTrack {
public:
    static constexpr double trackWidth = 46;
    static constexpr double trackHeight = 28;
    static constexpr double knobSize = 22;
    static constexpr double knobInset = 3;
    // How far the knob travels: 18 points.
    static constexpr double travel = trackWidth - knobSize - 2 * knobInset;
    static constexpr double offOpacity = 0.45;

    explicit KavriToggleTrack(KavriButtonMotion motion = KavriButtonMotion::standard(), bool reduceMotion = false);

    // The track is put on screen: the knob goes to the value's side without animation.
    void appear(bool isOn);
    // The value changed.
    void setOn(bool isOn, double now);
    void setReduceMotion(bool reduceMotion, double now);
    // The knob left the screen.
    void removed();
    void advance(double now);

    bool isOn() const { return isOn_; }
    // The knob's horizontal offset from the leading end.
    double knobOffset(double now) const;
    double knobOpacity() const;
    KavriThumbScale knobScale(double now) const { return wobble_.scale(now); }
    bool busy(double now) const { return knob_.moving(now) || wobble_.busy(now); }
    std::optional<double> nextStep() const { return wobble_.nextStep(); }

private:
    KavriButtonMotion motion_;
    bool reduceMotion_;
    bool isOn_ = false;
    AnimatedValue knob_{0};  // knobOn as 0 or 1, animated
    KavriThumbWobble wobble_;
};

}  // namespace kavri
