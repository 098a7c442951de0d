#pragma once

#include "KavriMac/application/style/kavri_spring.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// The anchor of the press, hover and release scaling: the bottom centre or the centre of a view.
enum class KavriButtonAnchor { bottom, center };
std::string toString(KavriButtonAnchor anchor);
// Exactly "bottom" or "center".
std::optional<KavriButtonAnchor> kavriButtonAnchorFromString(std::string_view text);

// The shape of a switch's knob.
enum class KavriThumbPhase { rest, stretched, squashed };

// The pose of a button at one moment: scales, a vertical offset in points (positive moves
// down), a rotation in degrees about the bottom centre (positive is clockwise) and an opacity.
struct KavriButtonVisual {
    double scaleX = 1;
    double scaleY = 1;
    double offsetY = 0;
    double rotationDegrees = 0;
    double opacity = 1;

    bool operator==(const KavriButtonVisual&) const = default;

    // The label's counter-scale inside a body scaled by (scaleX, scaleY): the label ends up
    // scaled by sqrt(scaleX * scaleY) on both axes. 1 when either scale is not positive.
    double labelScaleX() const;
    double labelScaleY() const;

    static KavriButtonVisual identity() { return {}; }
};

struct KavriThumbScale {
    double x = 1;
    double y = 1;
    bool operator==(const KavriThumbScale&) const = default;
};

// Every number of the application's motion, in one record; `standard` holds the values that
// every screen uses.
struct KavriButtonMotion {
    KavriButtonAnchor pressAnchor = KavriButtonAnchor::bottom;
    double pressScaleX = 1.12;
    double pressScaleY = 0.88;
    double pressOffsetY = 10.0;
    double pressRotationDegrees = -1.2;
    double pressDuration = 0.1;
    double minimumSquashHold = 0.1;
    KavriSpring release{0.28, 0.45};
    double releaseScaleX = 0.9;
    double releaseScaleY = 1.12;
    double releaseOffsetY = -6.0;
    double releaseRotationDegrees = 1.0;
    double releaseRise = 0.08;
    double releaseHold = 0.14;
    double hoverScale = 1.045;
    double hoverOffsetY = -4.0;
    KavriSpring hover{0.26, 0.55};
    double popInScale = 0.75;
    double popInFade = 0.12;
    KavriSpring popIn{0.42, 0.45};
    KavriSpring panelMove{0.3, 0.85};
    KavriSpring toggle{0.3, 0.7};
    double toggleStretchScaleX = 1.42;
    double toggleStretchScaleY = 0.92;
    double toggleStretchRise = 0.06;
    double toggleStretchHold = 0.24;
    double toggleEndSquashScaleX = 0.84;
    double toggleEndSquashScaleY = 1.14;
    double toggleEndSquashDuration = 0.06;
    KavriSpring toggleWobble{0.18, 0.45};
    double reduceMotionOpacity = 0.78;
    double reduceMotionDuration = 0.12;

    bool operator==(const KavriButtonMotion&) const = default;

    // Built once, handed out as a copy.
    static KavriButtonMotion standard();

    // Seconds still to wait, `elapsed` seconds after a press began, before a release may begin.
    double squashHold(double elapsed) const;
    // The resting, hovered or pressed pose (pressing wins; reduced motion only dims a press).
    KavriButtonVisual visual(bool pressed, bool hovered, bool reduceMotion) const;
    // The stretched pose after a release.
    KavriButtonVisual releaseVisual() const;
    KavriThumbScale thumbScale(KavriThumbPhase phase) const;
};

// Constants of the drawn button surfaces, in points and opacities.
struct KavriButtonSurface {
    KavriButtonSurface() = delete;
    static constexpr double cornerRadius = 15;
    static constexpr double fillOpacity = 0.18;
    static constexpr double pressedFillOpacity = 0.12;
    static constexpr double rimOpacity = 0.28;
    static constexpr double rimWidth = 0.6;
    static constexpr double accentPressedOpacity = 0.82;
    static constexpr double labelInset = 14;
    static constexpr double rowInset = 18;
};

}  // namespace kavri
