#pragma once

#include "core/geometry.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// The host's picture in a view on the device, zoomed and panned within limits. Zoom 1 covers the
// viewport (its excess cropped), the smallest zoom fits the whole picture, the largest is 4.
// Every operation answers a new presentation, already normalised.
class PicturePresentation {
public:
    static constexpr double maximumZoom = 4;

    PicturePresentation(Rect viewport, Size frameSize, double zoom = 1, Size pan = {});

    const Rect& viewport() const { return viewport_; }
    const Size& frameSize() const { return frameSize_; }
    double zoom() const { return zoom_; }
    const Size& pan() const { return pan_; }

    // The covering picture at zoom 1, centred on the viewport; the viewport itself when unusable.
    Rect picture() const;
    Rect presented() const;
    double minimumZoom() const;
    Size panLimit() const;

    PicturePresentation local(Size viewSize) const;
    // A view point in picture coordinates of 0...1.
    Point normalized(Point viewPoint) const;
    Point viewPoint(Point normalized) const;
    PicturePresentation zoomed(double zoom, std::optional<Point> around = std::nullopt) const;
    PicturePresentation panned(Size offset) const;
    // Pans so that the picture point stays at least `margin` inside the viewport.
    PicturePresentation follow(Point normalized, double margin) const;

    // The part of a window above the on-screen keyboard.
    static Rect area(Size window, double safeBottom, double keyboard);

    bool operator==(const PicturePresentation&) const = default;

private:
    bool usable() const;
    Size panLimit(double zoom) const;
    void normalize();

    Rect viewport_;
    Size frameSize_;
    double zoom_;
    Size pan_;
};

struct CapturePresentation {
    // The host's platform word as the user sees it: "macOS" and "Linux" through L, "Windows" as is.
    static std::optional<std::string> hostPlatform(std::optional<std::string_view> platform);
};

}  // namespace kavri
