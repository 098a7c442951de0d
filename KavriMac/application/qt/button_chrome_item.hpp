#pragma once

#include "KavriMac/application/style/kavri_bounce_button_style.hpp"

#include <QColor>
#include <QObject>
#include <QPointF>

namespace kavri {

// The QML face of a button's chrome: the style's drawing for the chrome, the pressed flag and
// the system, as properties the button draws, and the hit test its mouse area uses as its
// containment mask. GUI thread.
class ButtonChromeItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(Chrome chrome READ chrome WRITE setChrome NOTIFY lookChanged)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY lookChanged)
    Q_PROPERTY(bool glassMaterial READ glassMaterial WRITE setGlassMaterial NOTIFY lookChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY sizeChanged)
    Q_PROPERTY(double height READ height WRITE setHeight NOTIFY sizeChanged)
    Q_PROPERTY(bool roundedRect READ roundedRect NOTIFY lookChanged)
    Q_PROPERTY(bool circle READ circle NOTIFY lookChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius NOTIFY lookChanged)
    Q_PROPERTY(double frameSide READ frameSide NOTIFY lookChanged)
    Q_PROPERTY(double shapeSide READ shapeSide NOTIFY lookChanged)
    Q_PROPERTY(QColor fillColor READ fillColor NOTIFY lookChanged)
    Q_PROPERTY(QColor rimColor READ rimColor NOTIFY lookChanged)
    Q_PROPERTY(double rimWidth READ rimWidth NOTIFY lookChanged)
    Q_PROPERTY(bool glass READ glass NOTIFY lookChanged)
    Q_PROPERTY(bool whiteForeground READ whiteForeground NOTIFY lookChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY lookChanged)

public:
    enum Chrome {
        Plain = static_cast<int>(KavriBounceButtonStyle::Chrome::plain),
        Glass = static_cast<int>(KavriBounceButtonStyle::Chrome::glass),
        AccentGlass = static_cast<int>(KavriBounceButtonStyle::Chrome::accentGlass),
        Drop = static_cast<int>(KavriBounceButtonStyle::Chrome::drop),
        MacSelection = static_cast<int>(KavriBounceButtonStyle::Chrome::macSelection),
    };
    Q_ENUM(Chrome)

    // The platform's accent colour in the dark scheme.
    static QColor accentColor() { return QColor(0x0a, 0x84, 0xff); }

    explicit ButtonChromeItem(QObject* parent = nullptr) : QObject(parent) {}

    Chrome chrome() const { return chrome_; }
    void setChrome(Chrome chrome);
    bool pressed() const { return pressed_; }
    void setPressed(bool pressed);
    bool glassMaterial() const { return glassMaterial_; }
    void setGlassMaterial(bool on);
    double width() const { return width_; }
    void setWidth(double width);
    double height() const { return height_; }
    void setHeight(double height);

    bool roundedRect() const { return look_.shape == KavriChromeLook::Shape::roundedRect; }
    bool circle() const { return look_.shape == KavriChromeLook::Shape::circle; }
    double cornerRadius() const { return look_.cornerRadius; }
    double frameSide() const { return look_.frameSide; }
    double shapeSide() const { return look_.shapeSide; }
    QColor fillColor() const { return colour(look_.fill); }
    QColor rimColor() const { return colour(look_.rim); }
    double rimWidth() const { return look_.rimWidth; }
    bool glass() const { return look_.glass; }
    bool whiteForeground() const { return look_.whiteForeground; }
    double opacity() const { return look_.opacity; }

    // The containment mask's test, in the button's coordinates.
    Q_INVOKABLE bool contains(const QPointF& point) const;

signals:
    void lookChanged();
    void sizeChanged();

private:
    static QColor colour(KavriChromePaint paint);
    void update();

    Chrome chrome_ = Plain;
    bool pressed_ = false;
    bool glassMaterial_ = false;
    double width_ = 0;
    double height_ = 0;
    KavriChromeLook look_;
};

// What QML reads of the style's constants besides a chrome's look, as the singleton
// "KavriButtonSurface": the label inset and the accent colour.
class ButtonSurfaceConstants : public QObject {
    Q_OBJECT
    Q_PROPERTY(double labelInset READ labelInset CONSTANT)
    Q_PROPERTY(QColor accentColor READ accentColor CONSTANT)

public:
    explicit ButtonSurfaceConstants(QObject* parent = nullptr) : QObject(parent) {}
    static double labelInset() { return KavriButtonSurface::labelInset; }
    static QColor accentColor() { return ButtonChromeItem::accentColor(); }
};

}  // namespace kavri
