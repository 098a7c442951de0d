#pragma once

#include <QImage>
#include <QQuickImageProvider>

namespace kavri {

class Bundle;

// The application's pictures for QML under "image://kavri/...", drawn on the CPU because the
// software renderer draws no shader effects:
//   BrandIcon                 the bundle's "BrandIcon" image asset (a null image when missing)
//   mark/<points>             the brand mark: the icon fitted in a rounded tile with a faint rim
//   backdrop/<w>x<h>          the icon scaled to fill w x h and blurred with radius 64
//   symbol/<name>/<AARRGGBB>  a symbol image in one colour
// Sizes are in points; the requested size, when given, sets the pixels.
class KavriImages final : public QQuickImageProvider {
public:
    static constexpr const char* providerName = "kavri";
    static constexpr double backdropBlurRadius = 64;

    // `bundle` must outlive the provider.
    explicit KavriImages(const Bundle& bundle);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The pieces, for tests and the menu-bar extra.
    QImage brandIcon() const;
    // The mark `pixels` wide, drawn for a screen of `pixelsPerPoint`.
    static QImage mark(const QImage& icon, int pixels, double pixelsPerPoint);
    static QImage backdrop(const QImage& icon, QSize pixels);
    static QImage symbol(const QString& name, QColor color, int pixels);

private:
    const Bundle& bundle_;
};

}  // namespace kavri
