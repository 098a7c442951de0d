#pragma once

#include "core/geometry.hpp"

#include <limits>

namespace kavri::rects {

// Rectangle operations as the platform's rectangle functions do them: on the standardised
// rectangle, with a null rectangle (infinite origin, no size) for "no rectangle".

inline Rect null() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {{inf, inf}, {0, 0}};
}
inline bool isNull(const Rect& r) { return r.origin.x == std::numeric_limits<double>::infinity() || r.origin.y == std::numeric_limits<double>::infinity(); }

inline Rect standardized(const Rect& r) { return {{r.minX(), r.minY()}, {r.maxX() - r.minX(), r.maxY() - r.minY()}}; }
inline double width(const Rect& r) { return isNull(r) ? 0 : r.maxX() - r.minX(); }
inline double height(const Rect& r) { return isNull(r) ? 0 : r.maxY() - r.minY(); }
inline bool isEmpty(const Rect& r) { return isNull(r) || width(r) == 0 || height(r) == 0; }

inline Rect make(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

inline Rect offset(const Rect& r, double dx, double dy) {
    if (isNull(r)) return r;
    return {{r.origin.x + dx, r.origin.y + dy}, r.size};
}

// Negative amounts grow the rectangle; one that would turn inside out is null.
inline Rect inset(const Rect& r, double dx, double dy) {
    if (isNull(r)) return r;
    Rect s = standardized(r);
    double w = s.size.width - 2 * dx;
    double h = s.size.height - 2 * dy;
    if (w < 0 || h < 0) return null();
    return make(s.origin.x + dx, s.origin.y + dy, w, h);
}

inline Rect unite(const Rect& a, const Rect& b) {
    if (isNull(a)) return b;
    if (isNull(b)) return a;
    double x0 = std::min(a.minX(), b.minX());
    double y0 = std::min(a.minY(), b.minY());
    return make(x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0);
}

inline Rect intersect(const Rect& a, const Rect& b) {
    if (isNull(a) || isNull(b)) return null();
    double x0 = std::max(a.minX(), b.minX());
    double y0 = std::max(a.minY(), b.minY());
    double x1 = std::min(a.maxX(), b.maxX());
    double y1 = std::min(a.maxY(), b.maxY());
    if (x1 < x0 || y1 < y0) return null();
    return make(x0, y0, x1 - x0, y1 - y0);
}

inline bool containsRect(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
           inner.maxY() <= outer.maxY();
}

enum class Edge { minX, minY, maxX, maxY };

// What is left of `r` once a slice of `amount` (held within the rectangle) is cut off at `edge`.
inline Rect remainder(const Rect& r, double amount, Edge edge) {
    Rect s = standardized(r);
    double w = s.size.width;
    double h = s.size.height;
    switch (edge) {
    case Edge::minX: amount = std::clamp(amount, 0.0, w); return make(s.origin.x + amount, s.origin.y, w - amount, h);
    case Edge::maxX: amount = std::clamp(amount, 0.0, w); return make(s.origin.x, s.origin.y, w - amount, h);
    case Edge::minY: amount = std::clamp(amount, 0.0, h); return make(s.origin.x, s.origin.y + amount, w, h - amount);
    case Edge::maxY: amount = std::clamp(amount, 0.0, h); return make(s.origin.x, s.origin.y, w, h - amount);
    }
    return s;
}

}  // namespace kavri::rects
