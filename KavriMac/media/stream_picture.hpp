#pragma once

#include "KavriMac/wire/control.hpp"
#include "core/geometry.hpp"

namespace kavri {

// Mapping between display points and the picture the device shows. Rectangles are in global
// display coordinates (points, y downwards).
struct StreamPicture {
    // The picture space of 16:9 streams.
    static constexpr Size size{1920, 1080};

    // The largest rectangle of `size`'s aspect ratio inside `rect`, centred on it.
    static Rect pictureFrame(Rect rect, Size size);
    // The smallest rectangle of the picture's aspect ratio that covers the display, centred on it.
    static Rect frame(Rect display, Size size);
    // `point` as fractions of `pictureFrame(rect, size)`, each within 0...1.
    static Point normalized(Point point, Rect rect, Size size);
    // A normalised picture position as a display point, kept on the display's last row and column.
    static Point point(double x, double y, Rect display, Size size);
    // A cursor report of the pointer in picture pixels, no extent above 8192. The input
    // sequence and permission flag are the caller's to fill in.
    static Control cursor(Point pointer, Rect display, double pointerHeight, Size size);
};

}  // namespace kavri
