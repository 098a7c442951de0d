/*
 * Fits a picture to a rectangle in two ways and converts points through the result. pictureFrame()
 * takes the smaller scale, so the whole picture lies inside; frame() takes the larger, so the
 * picture covers the display and may hang over two of its edges. normalized() works on the first,
 * point() and cursor() on the second, and each clamps what falls outside.
 */
#include "KavriMac/media/stream_picture.hpp"

#include <algorithm>

namespace kavri {
namespace {

double width(const Rect& rect) { return rect.maxX() - rect.minX(); }
double height(const Rect& rect) { return rect.maxY() - rect.minY(); }

bool usable(const Rect& rect, Size size) {
    return width(rect) > 0 && height(rect) > 0 && size.width > 0 && size.height > 0;
}

Rect centred(const Rect& rect, Size size, double scale) {
    const double w = size.width * scale;
    const double h = size.height * scale;
    return Rect{{rect.midX() - w / 2, rect.midY() - h / 2}, {w, h}};
}

}  // namespace

Rect StreamPicture::pictureFrame(Rect rect, Size size) {
    if (!usable(rect, size)) return rect;
    return centred(rect, size, std::min(width(rect) / size.width, height(rect) / size.height));
}

Rect StreamPicture::frame(Rect display, Size size) {
    if (!usable(display, size)) return display;
    return centred(display, size, std::max(width(display) / size.width, height(display) / size.height));
}

Point StreamPicture::normalized(Point point, Rect rect, Size size) {
    const Rect picture = pictureFrame(rect, size);
    // An unusable rectangle comes back from pictureFrame() unchanged, so the divisions need this
    // check; the negated form also catches NaN.
    if (!(width(picture) > 0) || !(height(picture) > 0)) return {0, 0};
    return {std::clamp((point.x - picture.minX()) / width(picture), 0.0, 1.0),
            std::clamp((point.y - picture.minY()) / height(picture), 0.0, 1.0)};
}

Point StreamPicture::point(double x, double y, Rect display, Size size) {
    // A 1440x900 display at the origin with a 1920x1080 size gets a 1600x900 picture starting at x
    // = -80: x = 0.5 gives 720, while x = 0 gives -80 and is clamped to 0.
    const Rect picture = frame(display, size);
    const double px = picture.minX() + x * width(picture);
    const double py = picture.minY() + y * height(picture);
    return {std::min(std::max(px, display.minX()), display.maxX() - 1),
            std::min(std::max(py, display.minY()), display.maxY() - 1)};
}

Control StreamPicture::cursor(Point pointer, Rect display, double pointerHeight, Size size) {
    constexpr double limit = 8192;
    const Rect picture = frame(display, size);
    const double longest = std::max(width(picture), height(picture));
    // One factor for both axes keeps the aspect ratio; capped at 1, it shrinks a large picture but
    // never enlarges a small one.
    const double t = longest <= 1 ? 1 : std::min(limit / longest, 1.0);
    const double w = std::min(t * width(picture), limit);
    const double h = std::min(t * height(picture), limit);

    const Point onDisplay{std::min(std::max(pointer.x, display.minX()), display.maxX() - 1),
                          std::min(std::max(pointer.y, display.minY()), display.maxY() - 1)};
    const double x = std::min(std::max(t * (onDisplay.x - picture.minX()), 0.0), w - 1);
    const double y = std::min(std::max(t * (onDisplay.y - picture.minY()), 0.0), h - 1);

    Control report = Control::cursor(x, y);
    report.pointerHeight = std::min(std::max(pointerHeight * t, 1.0), 512.0);
    report.cursorWidth = w;
    report.cursorHeight = h;
    report.cursorAreaWidth = std::min(t * width(display), w);
    report.cursorAreaHeight = std::min(t * height(display), h);
    return report;
}

}  // namespace kavri
