/*
 * Keeps a button's look in step with its chrome, pressed flag and glass flag. Each of those
 * setters ends in update(), which asks the style for a new look and announces it, while the size
 * setters only announce the size. The colour getters convert the stored look's paints on each
 * read.
 */
#include "KavriMac/application/qt/button_chrome_item.hpp"

namespace kavri {

void ButtonChromeItem::setChrome(Chrome chrome) {
    if (chrome == chrome_) return;
    chrome_ = chrome;
    update();
}

void ButtonChromeItem::setPressed(bool pressed) {
    if (pressed == pressed_) return;
    pressed_ = pressed;
    update();
}

void ButtonChromeItem::setGlassMaterial(bool on) {
    if (on == glassMaterial_) return;
    glassMaterial_ = on;
    update();
}

// The look does not depend on the size, so nothing is recomputed here; contains() hands the
// current size to the look at each test.
void ButtonChromeItem::setWidth(double width) {
    if (width == width_) return;
    width_ = width;
    emit sizeChanged();
}

void ButtonChromeItem::setHeight(double height) {
    if (height == height_) return;
    height_ = height;
    emit sizeChanged();
}

bool ButtonChromeItem::contains(const QPointF& point) const { return look_.contains(point.x(), point.y(), width_, height_); }

QColor ButtonChromeItem::colour(KavriChromePaint paint) {
    QColor colour;
    switch (paint.colour) {
        case KavriChromePaint::Colour::none:
            // Returns before the opacity is applied, since setting an alpha on Qt::transparent
            // would turn it into visible black.
            return Qt::transparent;
        case KavriChromePaint::Colour::white:
            colour = Qt::white;
            break;
        case KavriChromePaint::Colour::black:
            colour = Qt::black;
            break;
        case KavriChromePaint::Colour::accent:
            colour = accentColor();
            break;
    }
    colour.setAlphaF(static_cast<float>(paint.opacity));
    return colour;
}

void ButtonChromeItem::update() {
    const KavriBounceButtonStyle style(static_cast<KavriBounceButtonStyle::Chrome>(chrome_));
    look_ = style.chromeBody(pressed_, glassMaterial_);
    emit lookChanged();
}

}  // namespace kavri
