#pragma once

#include "KavriMac/application/style/kavri_button_motion.hpp"

namespace kavri {

// A paint of a chrome's layer: a colour family at an opacity (none draws nothing).
struct KavriChromePaint {
    enum class Colour { none, white, black, accent };
    Colour colour = Colour::none;
    double opacity = 0;
    bool operator==(const KavriChromePaint&) const = default;
};

// What a chrome draws around a button's label. Sizes in points.
struct KavriChromeLook {
    enum class Shape { none, roundedRect, circle };
    // What answers a click: the label's rectangle, or the chrome's shape (the rounded rectangle
    // in the label's frame, or the circle that fills the frame).
    enum class Hit { labelFrame, shape };

    Shape shape = Shape::none;
    double cornerRadius = 0;
    // A fixed square frame the chrome is centred in; 0 keeps the label's own size.
    double frameSide = 0;
    // The side of the drawn shape and of the label's frame inside `frameSide`; 0 fills it.
    double shapeSide = 0;
    KavriChromePaint fill;  // behind the label
    KavriChromePaint rim;   // stroked over the label
    double rimWidth = 0;
    // The platform's clear, interactive glass in the shape.
    bool glass = false;
    bool whiteForeground = false;
    Hit hit = Hit::labelFrame;
    // Of the whole chrome with its label.
    double opacity = 1;

    bool operator==(const KavriChromeLook&) const = default;

    // Whether a point of a button of `width` x `height` answers a click.
    bool contains(double x, double y, double width, double height) const;
};

// The application's button style: one of five chromes around the label, and the motion tokens
// its press, release and hover machine runs on.
struct KavriBounceButtonStyle {
    enum class Chrome { plain, glass, accentGlass, drop, macSelection };

    Chrome chrome = Chrome::plain;
    KavriButtonMotion motion = KavriButtonMotion::standard();

    explicit KavriBounceButtonStyle(Chrome chrome = Chrome::plain) : chrome(chrome) {}

    static KavriBounceButtonStyle kavriPlain() { return KavriBounceButtonStyle(Chrome::plain); }
    static KavriBounceButtonStyle kavriGlass() { return KavriBounceButtonStyle(Chrome::glass); }
    static KavriBounceButtonStyle kavriAccentGlass() { return KavriBounceButtonStyle(Chrome::accentGlass); }
    static KavriBounceButtonStyle kavriDrop() { return KavriBounceButtonStyle(Chrome::drop); }
    static KavriBounceButtonStyle kavriMacSelection() { return KavriBounceButtonStyle(Chrome::macSelection); }

    // The chrome around the label for the button's pressed flag; `glassMaterial` says the
    // running system offers the platform's glass (system 26 and later).
    KavriChromeLook chromeBody(bool pressed, bool glassMaterial) const;

    // The surface of the glass chromes: a white label on the rounded rectangle filled with
    // `fill`, the white rim over it; the rectangle is the hit area.
    static KavriChromeLook surface(KavriChromePaint fill);
    // The round drop in its 44-point frame; the pressed flag changes nothing here.
    static KavriChromeLook dropChrome(bool pressed, bool glassMaterial);
};

}  // namespace kavri
