/*
 * Paints the icon from back to front: the tile with its glow, the display with its stand, then the
 * tablet that overlaps it. Lengths are fractions of the side, so the drawing keeps its proportions
 * at any size. The brush set last fills the shapes that follow, so their order matters.
 */
#include "KavriMac/application/resources/brand_icon_drawing.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace kavri {

QImage drawBrandIcon(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient night(0, 0, side, side);
    night.setColorAt(0, QColor(22, 34, 92));
    night.setColorAt(0.55, QColor(44, 70, 170));
    night.setColorAt(1, QColor(52, 170, 214));
    painter.fillRect(image.rect(), night);
    // Centred up and to the right; at a side of 512 the centre is about (369, 143) and the radius
    // 307. The alpha falls from 110 to 0, so the tile beyond the radius is unchanged.
    QRadialGradient glow(side * 0.72, side * 0.28, side * 0.6);
    glow.setColorAt(0, QColor(120, 230, 220, 110));
    glow.setColorAt(1, QColor(120, 230, 220, 0));
    painter.fillRect(image.rect(), glow);

    // The display: a frame, its screen and its stand.
    const QRectF display(side * 0.14, side * 0.2, side * 0.62, side * 0.44);
    // Holds for the rest of the drawing: shapes are filled without outlines.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 246, 255));
    painter.drawRoundedRect(display, side * 0.04, side * 0.04);
    QLinearGradient screen(display.topLeft(), display.bottomRight());
    screen.setColorAt(0, QColor(16, 24, 60));
    screen.setColorAt(1, QColor(30, 60, 130));
    painter.setBrush(screen);
    painter.drawRoundedRect(display.adjusted(side * 0.022, side * 0.022, -side * 0.022, -side * 0.022), side * 0.022,
                            side * 0.022);
    painter.setBrush(QColor(240, 246, 255));
    QPainterPath stand;
    stand.moveTo(display.center().x() - side * 0.05, display.bottom());
    stand.lineTo(display.center().x() + side * 0.05, display.bottom());
    stand.lineTo(display.center().x() + side * 0.08, display.bottom() + side * 0.1);
    stand.lineTo(display.center().x() - side * 0.08, display.bottom() + side * 0.1);
    stand.closeSubpath();
    painter.drawPath(stand);
    // The foot starts at 0.095 below the display while the stand ends at 0.1, and this small
    // overlap leaves no gap between them.
    painter.drawRoundedRect(QRectF(display.center().x() - side * 0.13, display.bottom() + side * 0.095, side * 0.26, side * 0.03),
                            side * 0.015, side * 0.015);

    // The tablet before it, showing the same screen.
    const QRectF tablet(side * 0.56, side * 0.42, side * 0.3, side * 0.4);
    // A faint shadow, painted first so that the tablet covers all but its lower right edge.
    painter.setBrush(QColor(0, 0, 0, 70));
    painter.drawRoundedRect(tablet.translated(side * 0.012, side * 0.018), side * 0.045, side * 0.045);
    painter.setBrush(QColor(110, 232, 214));
    painter.drawRoundedRect(tablet, side * 0.045, side * 0.045);
    // The gradient keeps the display's coordinates, so the tablet shows mostly its lighter end.
    painter.setBrush(screen);
    painter.drawRoundedRect(tablet.adjusted(side * 0.02, side * 0.02, -side * 0.02, -side * 0.02), side * 0.028, side * 0.028);
    painter.setBrush(QColor(110, 232, 214));
    painter.drawEllipse(QPointF(tablet.center().x(), tablet.center().y()), side * 0.045, side * 0.045);
    // Ends painting before the image is returned, so no painter is still active on it.
    painter.end();
    return image;
}

}  // namespace kavri
