/*
 * Turns a button's chrome kind, pressed flag and glass availability into a record of what to draw,
 * and tests clicks against that record. chromeBody picks the case, building on surface for the two
 * rounded chromes and on dropChrome for the round one. Because contains reads the same record, the
 * drawn corner radius and the clickable corners stay in step.
 */
#include "KavriMac/application/style/kavri_bounce_button_style.hpp"

#include <algorithm>
#include <cmath>

namespace kavri {
namespace {

constexpr double dropFrame = 44;
constexpr double dropSide = 34;
constexpr double dropPressedOpacity = 0.9;
constexpr double macSelectionPressedOpacity = 0.82;

}  // namespace

bool KavriChromeLook::contains(double x, double y, double width, double height) const {
    // The negated test also rejects not-a-number coordinates. Past it, width and height are at
    // least 0, which the clamps below rely on.
    if (!(x >= 0 && y >= 0 && x <= width && y <= height)) return false;
    if (hit == Hit::labelFrame) return true;
    // The drop's circle fills its frame, centred in the button.
    if (shape == Shape::circle) return std::hypot(x - width / 2, y - height / 2) <= frameSide / 2;
    // The rounded rectangle: inside unless the point lies in a corner square outside its arc.
    const double radius = std::clamp(cornerRadius, 0.0, std::min(width, height) / 2);
    // The radius is at most half the shorter side, so the lower clamp bound cannot exceed the
    // upper one. At 100 x 40 with radius 15, the point (2, 2) is measured from (15, 15): about
    // 18.4, a miss.
    const double cx = std::clamp(x, radius, width - radius);
    const double cy = std::clamp(y, radius, height - radius);
    return std::hypot(x - cx, y - cy) <= radius;
}

KavriChromeLook KavriBounceButtonStyle::surface(KavriChromePaint fill) {
    KavriChromeLook look;
    look.shape = KavriChromeLook::Shape::roundedRect;
    look.cornerRadius = KavriButtonSurface::cornerRadius;
    look.fill = fill;
    look.rim = {KavriChromePaint::Colour::white, KavriButtonSurface::rimOpacity};
    look.rimWidth = KavriButtonSurface::rimWidth;
    look.whiteForeground = true;
    look.hit = KavriChromeLook::Hit::shape;
    return look;
}

KavriChromeLook KavriBounceButtonStyle::dropChrome(bool, bool glassMaterial) {
    KavriChromeLook look;
    look.shape = KavriChromeLook::Shape::circle;
    look.frameSide = dropFrame;
    // Clicks are tested against the 44-point frame, so the ring outside this 34-point circle still
    // answers.
    look.shapeSide = dropSide;
    look.whiteForeground = true;
    look.hit = KavriChromeLook::Hit::shape;
    if (glassMaterial) {
        look.glass = true;
    } else {
        look.fill = {KavriChromePaint::Colour::black, 0.12};
        look.rim = {KavriChromePaint::Colour::white, 0.22};
        look.rimWidth = 0.5;
    }
    return look;
}

KavriChromeLook KavriBounceButtonStyle::chromeBody(bool pressed, bool glassMaterial) const {
    switch (chrome) {
        case Chrome::plain:
            return {};
        case Chrome::glass:
            return surface({KavriChromePaint::Colour::white,
                            pressed ? KavriButtonSurface::pressedFillOpacity : KavriButtonSurface::fillOpacity});
        case Chrome::accentGlass:
            return surface({KavriChromePaint::Colour::accent, pressed ? KavriButtonSurface::accentPressedOpacity : 1.0});
        case Chrome::drop: {
            auto look = dropChrome(pressed, glassMaterial);
            // dropChrome ignores the pressed flag, so the dimming is added here and covers both
            // the glass and the painted drop.
            look.opacity = pressed ? dropPressedOpacity : 1;
            return look;
        }
        case Chrome::macSelection: {
            KavriChromeLook look;
            look.opacity = pressed ? macSelectionPressedOpacity : 1;
            return look;
        }
    }
    return {};
}

}  // namespace kavri
