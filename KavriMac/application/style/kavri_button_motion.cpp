/*
 * Holds the arithmetic that turns the motion tokens into poses, waits and knob scales. The
 * functions are pure: they read the record and their arguments, and the caller decides when a pose
 * applies and how it is animated.
 */
#include "KavriMac/application/style/kavri_button_motion.hpp"

#include <cmath>

namespace kavri {

std::string toString(KavriButtonAnchor anchor) { return anchor == KavriButtonAnchor::bottom ? "bottom" : "center"; }

std::optional<KavriButtonAnchor> kavriButtonAnchorFromString(std::string_view text) {
    if (text == "bottom") return KavriButtonAnchor::bottom;
    if (text == "center") return KavriButtonAnchor::center;
    return std::nullopt;
}

double KavriButtonVisual::labelScaleX() const {
    if (!(scaleX > 0 && scaleY > 0)) return 1;
    // In the standard press, 1.12 by 0.88, the label gets about 0.886 by 1.128. Multiplied by the
    // body's scales that is about 0.993 on both axes, so the text keeps its proportions.
    return 1 / std::sqrt(scaleX / scaleY);
}

double KavriButtonVisual::labelScaleY() const {
    if (!(scaleX > 0 && scaleY > 0)) return 1;
    return std::sqrt(scaleX / scaleY);
}

KavriButtonMotion KavriButtonMotion::standard() {
    static const KavriButtonMotion tokens;
    return tokens;
}

double KavriButtonMotion::squashHold(double elapsed) const {
    // A press held for 0.25 s gives 0.2 - 0.25 = -0.05, which becomes no wait.
    const double hold = pressDuration + minimumSquashHold - elapsed;
    return hold >= 0 ? hold : 0;  // not-a-number gives 0 as well
}

KavriButtonVisual KavriButtonMotion::visual(bool pressed, bool hovered, bool reduceMotion) const {
    // This case comes first so that reduced motion suppresses the hover lift as well as the
    // squash.
    if (reduceMotion) return {1, 1, 0, 0, pressed ? reduceMotionOpacity : 1};
    if (pressed) return {pressScaleX, pressScaleY, pressOffsetY, pressRotationDegrees, 1};
    if (hovered) return {hoverScale, hoverScale, hoverOffsetY, 0, 1};
    return KavriButtonVisual::identity();
}

KavriButtonVisual KavriButtonMotion::releaseVisual() const {
    return {releaseScaleX, releaseScaleY, releaseOffsetY, releaseRotationDegrees, 1};
}

KavriThumbScale KavriButtonMotion::thumbScale(KavriThumbPhase phase) const {
    switch (phase) {
        case KavriThumbPhase::rest:
            return {1, 1};
        case KavriThumbPhase::stretched:
            return {toggleStretchScaleX, toggleStretchScaleY};
        case KavriThumbPhase::squashed:
            return {toggleEndSquashScaleX, toggleEndSquashScaleY};
    }
    return {1, 1};
}

}  // namespace kavri
