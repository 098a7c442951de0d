/*
 * Draws the pictures QML asks for by address. requestImage() splits the id at its slashes, picks
 * the drawing routine from the first part and settles the pixel size from the request or the id.
 * The mark and the backdrop both start from the bundle's icon, which is read and decoded anew for
 * each request, while symbols are drawn from fixed strokes. The provider itself keeps nothing
 * between requests except the reference to the bundle, and ids that match no form give a null
 * image.
 */
#include "KavriMac/application/qt/kavri_images.hpp"

#include "KavriMac/application/style/backdrop_blur.hpp"
#include "platform/bundle/bundle.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstring>

namespace kavri {
namespace {

// Blurring at a quarter of the size looks the same at this radius and costs a sixteenth.
constexpr int backdropReduction = 4;
// Caps each side of a drawn picture, since sizes come from QML addresses: at four bytes a pixel,
// 4096 x 4096 already takes 64 MiB.
constexpr int largestSide = 4096;
// The mark's rim is a hairline of a fixed width in points, whatever the mark's size.
constexpr double markRimWidth = 0.5;

// Raises zero and negative sides to 1, because a QImage without area is null and cannot be painted
// on.
QSize bounded(QSize size) {
    return QSize(std::clamp(size.width(), 1, largestSide), std::clamp(size.height(), 1, largestSide));
}

// A rounded rectangle with continuous (squircle-like) corners: the corner curves start further
// along the edges than a circular arc would, as the platform's continuous corners do.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    // For a 100-pixel square and radius 23, reach is 23 * 1.28 = 29.44: each curve starts that far
    // from the corner, and its control points lie 29.44 - 14.72 = 14.72 from it. Both values stop
    // at half the shorter side, so curves from neighbouring corners can meet but not overlap.
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    const double reach = std::min(r * 1.28, std::min(rect.width(), rect.height()) / 2);
    QPainterPath path;
    const double l = rect.left(), t = rect.top(), rgt = rect.right(), b = rect.bottom();
    path.moveTo(l + reach, t);
    path.lineTo(rgt - reach, t);
    path.cubicTo(rgt - reach + r * 0.64, t, rgt, t + reach - r * 0.64, rgt, t + reach);
    path.lineTo(rgt, b - reach);
    path.cubicTo(rgt, b - reach + r * 0.64, rgt - reach + r * 0.64, b, rgt - reach, b);
    path.lineTo(l + reach, b);
    path.cubicTo(l + reach - r * 0.64, b, l, b - reach + r * 0.64, l, b - reach);
    path.lineTo(l, t + reach);
    path.cubicTo(l, t + reach - r * 0.64, l + reach - r * 0.64, t, l + reach, t);
    path.closeSubpath();
    return path;
}

}  // namespace

KavriImages::KavriImages(const Bundle& bundle) : QQuickImageProvider(QQuickImageProvider::Image), bundle_(bundle) {}

// A missing asset and bytes that do not decode as PNG both end in a null image, which mark() and
// backdrop() accept. The premultiplied format is the one QPainter works with fastest.
QImage KavriImages::brandIcon() const {
    auto bytes = bundle_.resource("BrandIcon", "png");
    if (!bytes) return {};
    QImage image;
    // The length is capped before the cast so that it fits an int.
    image.loadFromData(bytes->data(), static_cast<int>(std::min<std::size_t>(bytes->size(), 1u << 30)), "PNG");
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage KavriImages::mark(const QImage& icon, int pixels, double pixelsPerPoint) {
    pixels = std::clamp(pixels, 1, largestSide);
    // Written as a negated comparison so that NaN is replaced too, along with zero and negative
    // values.
    if (!(pixelsPerPoint > 0)) pixelsPerPoint = 1;
    QImage tile(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the corners outside the rounded shape are never
    // painted, so they must be cleared first.
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, pixels, pixels);
    const auto shape = continuousRoundedRect(frame, 0.23 * pixels);
    painter.setClipPath(shape);
    if (!icon.isNull()) {
        // Fitted inside the square, keeping its aspect ratio, centred.
        const QSizeF fitted = QSizeF(icon.size()).scaled(frame.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF((pixels - fitted.width()) / 2, (pixels - fitted.height()) / 2), fitted), icon);
    }
    // The rim's stroke is centred on the outline. With the clip still on, its outer half would be
    // cut away along the rounded corners.
    painter.setClipping(false);
    // The pen is measured in pixels: at 2 pixels per point the rim is 0.5 * 2 = 1 pixel wide.
    QPen rim(QColor::fromRgbF(1, 1, 1, 0.16), markRimWidth * pixelsPerPoint);
    rim.setCapStyle(Qt::FlatCap);
    rim.setJoinStyle(Qt::MiterJoin);
    painter.setPen(rim);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    return tile;
}

QImage KavriImages::backdrop(const QImage& icon, QSize pixels) {
    pixels = bounded(pixels);
    // An 800 x 600 frame is worked on as 200 x 150. Sides under 4 would divide to 0, hence the
    // lower limit of 1.
    const QSize reduced(std::max(1, pixels.width() / backdropReduction), std::max(1, pixels.height() / backdropReduction));
    QImage small(reduced, QImage::Format_RGBA8888_Premultiplied);
    small.fill(Qt::transparent);
    if (!icon.isNull()) {
        // The painter lives in this block so that it has finished with the image before the pixels
        // are read below.
        QPainter painter(&small);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scaled to fill: the icon covers the whole frame, its overflow cut off.
        const QSizeF filled = QSizeF(icon.size()).scaled(QSizeF(reduced), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(QPointF((reduced.width() - filled.width()) / 2, (reduced.height() - filled.height()) / 2), filled),
                          icon);
    }
    // The blur takes tightly packed rows of four bytes a pixel. Copying row by row, here and on
    // the way back, avoids relying on QImage's own row stride.
    RgbaImage image{reduced.width(), reduced.height(), {}};
    image.pixels.resize(static_cast<std::size_t>(reduced.width()) * static_cast<std::size_t>(reduced.height()) * 4);
    for (int row = 0; row < reduced.height(); ++row)
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(reduced.width()) * 4,
                    small.constScanLine(row), static_cast<std::size_t>(reduced.width()) * 4);
    // The radius shrinks with the image: 64 / 4 = 16 reduced pixels cover the same distance as 64
    // full ones.
    const auto blurred = gaussianBlur(image, backdropBlurRadius / backdropReduction);
    QImage result(reduced, QImage::Format_RGBA8888_Premultiplied);
    for (int row = 0; row < reduced.height(); ++row)
        std::memcpy(result.scanLine(row),
                    blurred.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(reduced.width()) * 4,
                    static_cast<std::size_t>(reduced.width()) * 4);
    // Stretches to the exact frame, ignoring the aspect ratio because the division above rounds
    // down: 801 x 600 also became 200 x 150 and must come back as 801 x 600.
    return result.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A name that matches no branch leaves the picture fully transparent, at the size asked for.
QImage KavriImages::symbol(const QString& name, QColor color, int pixels) {
    pixels = std::clamp(pixels, 1, largestSide);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scale applies to pen widths as well: the 2-unit pen is 4 pixels wide in a 48-pixel
    // symbol.
    painter.scale(pixels / 24.0, pixels / 24.0);  // drawn on a 24-unit grid
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == "checkmark") {
        painter.drawPolyline(QPolygonF({{4, 12.5}, {9.5, 18}, {20, 6}}));
    } else if (name == "arrow.up.right") {
        painter.drawLine(QPointF(6, 18), QPointF(18, 6));
        painter.drawPolyline(QPolygonF({{8.5, 6}, {18, 6}, {18, 15.5}}));
    } else if (name == "arrow.clockwise") {
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
        // arc runs from 60 to 350 degrees, leaving a 70-degree gap beside the arrowhead.
        painter.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
        painter.drawPolyline(QPolygonF({{13.5, 2.5}, {17.2, 5.2}, {13.8, 8.6}}));
    } else if (name == "lock.shield") {
        QPainterPath shield;
        shield.moveTo(12, 2.5);
        shield.cubicTo(15, 4.5, 18, 5, 20, 5);
        shield.cubicTo(20, 13, 17.5, 18.5, 12, 21.5);
        shield.cubicTo(6.5, 18.5, 4, 13, 4, 5);
        shield.cubicTo(6, 5, 9, 4.5, 12, 2.5);
        painter.drawPath(shield);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The lock's shackle is the upper half of an ellipse; its ends at y = 10 meet the body,
        // which starts at 10.3, through the pen's width.
        painter.drawArc(QRectF(9.8, 7.5, 4.4, 5), 0, 180 * 16);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(8.8, 10.3, 6.4, 5), 1, 1);
    } else if (name == "point.3.connected.trianglepath.dotted") {
        painter.setPen(QPen(color, 1.6, Qt::DotLine, Qt::RoundCap));
        const QPointF top(12, 4.5), left(4.5, 18.5), right(19.5, 18.5);
        painter.drawPolygon(QPolygonF({top, left, right}));
        // Without a pen the dots keep their radius of 2.8 and do not take on the dotted outline.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (auto point : {top, left, right}) painter.drawEllipse(point, 2.8, 2.8);
    } else if (name == "keyboard") {
        painter.setPen(QPen(color, 1.6));
        painter.drawRoundedRect(QRectF(2, 6, 20, 13), 2.5, 2.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Keys are 1.8 wide at a step of 3.2, so the five columns run from 4.6 to 19.2, inside the
        // frame from 2 to 22.
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 5; ++column)
                painter.drawRect(QRectF(4.6 + column * 3.2, 8.6 + row * 3.2, 1.8, 1.8));
        painter.drawRoundedRect(QRectF(7, 15, 10, 1.8), 0.6, 0.6);
    } else if (name == "chevron.right") {
        painter.drawPolyline(QPolygonF({{9, 5}, {16, 12}, {9, 19}}));
    } else if (name == "chevron.down") {
        painter.drawPolyline(QPolygonF({{5, 9}, {12, 16}, {19, 9}}));
    }
    return image;
}

QImage KavriImages::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const auto parts = id.split('/');
    QImage image;
    // Only the width counts, because marks and symbols are square.
    auto requested = [&](int fallback) {
        return requestedSize.width() > 0 ? requestedSize.width() : fallback;
    };
    if (parts.value(0) == "BrandIcon" && parts.size() == 1) {
        image = brandIcon();
    } else if (parts.value(0) == "mark" && parts.size() == 2) {
        // For "mark/32" requested 64 wide, the tile has 64 pixels at 64 / 32 = 2 pixels per point.
        // A number that does not parse reads as 0 and falls back to a ratio of 1.
        const int points = parts[1].toInt();
        const int pixels = requested(points);
        image = mark(brandIcon(), pixels, points > 0 ? static_cast<double>(pixels) / points : 1);
    } else if (parts.value(0) == "backdrop" && parts.size() == 2) {
        const auto sides = parts[1].split('x');
        QSize pixels(sides.value(0).toInt(), sides.value(1).toInt());
        // The request replaces the id's size only when both its sides are positive. A side missing
        // from the id reads as 0, which backdrop() raises to 1.
        if (requestedSize.isValid() && !requestedSize.isEmpty()) pixels = requestedSize;
        image = backdrop(brandIcon(), pixels);
    } else if (parts.value(0) == "symbol" && parts.size() == 3) {
        // The colour is hexadecimal with alpha first, so "80ffffff" is half-transparent white.
        // Text that does not parse gives 0, which is fully transparent.
        image = symbol(parts[1], QColor::fromRgba(parts[2].toUInt(nullptr, 16)), requested(24));
    }
    // Reports the size actually drawn, which can differ from the request after clamping.
    if (size) *size = image.size();
    return image;
}

}  // namespace kavri
