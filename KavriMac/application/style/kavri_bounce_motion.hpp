#pragma once

#include "KavriMac/application/style/kavri_animation.hpp"
#include "KavriMac/application/style/kavri_button_motion.hpp"

#include <optional>

namespace kavri {

// The bounce button's press and release machine, a value on a clock the caller passes in:
// pressing squashes the button, a release holds the squash until at least 0.2 s after the press
// began, stretches it and lets it spring back; hovering lifts it while it rests. The release
// sequence is a pending step that `advance` runs when due, each step at its own time, and that
// a new press or the button's removal cancels. With reduced motion the pose follows the pressed
// flag at once. Main thread.
class KavriBounceMotion {
public:
    enum class Phase { rest, pressed, stretched };

    explicit KavriBounceMotion(KavriButtonMotion motion = KavriButtonMotion::standard(), bool reduceMotion = false);

    // The button's pressed flag changed.
    void setPressed(bool pressed, double now);
    // The pointer entered or left the button.
    void setHovering(bool hovering, double now);
    void setReduceMotion(bool reduceMotion, double now);
    // The button left the screen: the running sequence is cancelled; phase and press time stay.
    void removed();
    // Runs the steps of the release sequence that are due by `now`.
    void advance(double now);

    // The pose drawn at `now` (only meaningful for `now` not before the last event).
    KavriButtonVisual pose(double now) const;
    // True while the pose still moves or a step waits.
    bool busy(double now) const;
    // When the next step of the release sequence is due.
    std::optional<double> nextStep() const;

    Phase phase() const { return phase_; }
    bool hovering() const { return hovering_; }
    std::optional<double> pressedAt() const { return pressedAt_; }
    const KavriButtonMotion& motion() const { return motion_; }

private:
    struct ReleaseStep {
        enum class Kind { stretch, settle } kind;
        double due;
    };

    void startRelease(double now);
    KavriButtonVisual target() const;
    void show(double now, const KavriAnimation& animation);

    KavriButtonMotion motion_;
    bool reduceMotion_;
    bool isPressed_ = false;
    bool hovering_ = false;
    Phase phase_ = Phase::rest;
    std::optional<double> pressedAt_;
    std::optional<ReleaseStep> release_;
    AnimatedValue scaleX_{1};
    AnimatedValue scaleY_{1};
    AnimatedValue offsetY_{0};
    AnimatedValue rotation_{0};
    AnimatedValue opacity_{1};
};

}  // namespace kavri
