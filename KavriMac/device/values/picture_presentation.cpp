/*
 * Works out where a host picture lies in a viewport and converts points between view positions and
 * picture coordinates of 0...1. The covering rectangle at zoom 1 is the base; zoom scales it about
 * the viewport centre and pan shifts the result. New states from zooming, panning, following or a
 * change of view pass through the constructor, which brings zoom and pan back within limits. The
 * point conversions can therefore divide by the stored zoom and share one formula, run forwards or
 * backwards. A small lookup for the host's platform name stands apart from this.
 */
#include "KavriMac/device/values/picture_presentation.hpp"

#include "KavriMac/media/stream_picture.hpp"
#include "core/localization.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kavri {

namespace {

bool positiveFinite(double value) { return std::isfinite(value) && value > 0; }

double unit(double value) { return value > 0 ? std::min(value, 1.0) : 0; }  // NaN and negatives count as 0

}  // namespace

PicturePresentation::PicturePresentation(Rect viewport, Size frameSize, double zoom, Size pan)
    : viewport_(viewport), frameSize_(frameSize), zoom_(zoom), pan_(pan) {
    normalize();
}

bool PicturePresentation::usable() const {
    return positiveFinite(viewport_.size.width) && positiveFinite(viewport_.size.height) &&
           positiveFinite(frameSize_.width) && positiveFinite(frameSize_.height);
}

Rect PicturePresentation::picture() const {
    if (viewport_.size.width > 0 && viewport_.size.height > 0 && frameSize_.width > 0 && frameSize_.height > 0) {
        return StreamPicture::frame(viewport_, frameSize_);
    }
    return viewport_;
}

double PicturePresentation::minimumZoom() const {
    if (!usable()) return 1;
    double sx = viewport_.size.width / frameSize_.width;
    double sy = viewport_.size.height / frameSize_.height;
    // The larger scale covers the viewport and the smaller fits the whole frame, so their ratio
    // leads from cover to fit and never exceeds 1. A 1600x400 frame in an 800x400 viewport has
    // scales 0.5 and 1, giving a minimum zoom of 0.5.
    return std::min(sx, sy) / std::max(sx, sy);
}

Size PicturePresentation::panLimit(double zoom) const {
    Rect covering = picture();
    // Half the overhang can move to either side: a 1600-wide covering picture in an 800-wide
    // viewport may pan 400 each way at zoom 1. The floor of 0 keeps a smaller picture centred and
    // the clamp bounds in order.
    return {std::max((zoom * covering.size.width - viewport_.size.width) / 2, 0.0),
            std::max((zoom * covering.size.height - viewport_.size.height) / 2, 0.0)};
}

Size PicturePresentation::panLimit() const { return panLimit(zoom_); }

void PicturePresentation::normalize() {
    if (!usable()) {
        zoom_ = 1;
        pan_ = {};
        return;
    }
    // Zoom must settle before pan, because the pan limits depend on it.
    zoom_ = std::isfinite(zoom_) ? std::min(std::max(zoom_, minimumZoom()), maximumZoom) : 1;
    Size limit = panLimit(zoom_);
    pan_.width = std::isfinite(pan_.width) ? std::clamp(pan_.width, -limit.width, limit.width) : 0;
    pan_.height = std::isfinite(pan_.height) ? std::clamp(pan_.height, -limit.height, limit.height) : 0;
}

Rect PicturePresentation::presented() const {
    Rect covering = picture();
    double width = covering.size.width * zoom_;
    double height = covering.size.height * zoom_;
    return {{covering.midX() - width / 2 + pan_.width, covering.midY() - height / 2 + pan_.height}, {width, height}};
}

PicturePresentation PicturePresentation::local(Size viewSize) const {
    // The new viewport starts at the origin, and the constructor limits the old pan again for the
    // new size.
    return PicturePresentation({{0, 0}, viewSize}, frameSize_, zoom_, pan_);
}

Point PicturePresentation::normalized(Point p) const {
    Rect covering = picture();
    if (!(covering.size.width > 0 && covering.size.height > 0 && zoom_ > 0 && std::isfinite(p.x) &&
          std::isfinite(p.y))) {
        return {};
    }
    // Removes the pan, undoes the zoom about the viewport centre, then measures from the covering
    // picture's edge. With an 800-wide viewport at 0, a 1600-wide covering picture and zoom 2, x =
    // 0 goes to 200, then (200 + 400) / 1600 = 0.375.
    double x = (viewport_.midX() + (p.x - viewport_.midX() - pan_.width) / zoom_ - covering.minX()) / covering.size.width;
    double y =
        (viewport_.midY() + (p.y - viewport_.midY() - pan_.height) / zoom_ - covering.minY()) / covering.size.height;
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

Point PicturePresentation::viewPoint(Point n) const {
    Rect covering = picture();
    double x = unit(n.x);
    double y = unit(n.y);
    return {pan_.width + viewport_.midX() + (covering.minX() + x * covering.size.width - viewport_.midX()) * zoom_,
            pan_.height + viewport_.midY() + (covering.minY() + y * covering.size.height - viewport_.midY()) * zoom_};
}

PicturePresentation PicturePresentation::zoomed(double zoom, std::optional<Point> around) const {
    double target = std::isfinite(zoom) ? std::min(std::max(zoom, minimumZoom()), maximumZoom) : 1;
    if (target == zoom_) return *this;
    Point anchor = viewport_.center();
    if (around && std::isfinite(around->x) && std::isfinite(around->y)) anchor = *around;
    // Keeps the picture point under the anchor in place: with zoom 1, no pan and an anchor 100
    // right of centre, doubling the zoom gives a pan of -100. The constructor may still limit that
    // pan, and then the point moves.
    Size pan{anchor.x - viewport_.midX() - target * (anchor.x - viewport_.midX() - pan_.width) / zoom_,
             anchor.y - viewport_.midY() - target * (anchor.y - viewport_.midY() - pan_.height) / zoom_};
    return PicturePresentation(viewport_, frameSize_, target, pan);
}

PicturePresentation PicturePresentation::panned(Size offset) const {
    // Passed on, a non-finite offset would make normalize() reset that pan to 0, so the current
    // state is kept instead.
    if (!std::isfinite(offset.width) || !std::isfinite(offset.height)) return *this;
    return PicturePresentation(viewport_, frameSize_, zoom_, {pan_.width + offset.width, pan_.height + offset.height});
}

PicturePresentation PicturePresentation::follow(Point n, double margin) const {
    Point p = viewPoint(n);
    // Capping the inset at half the viewport keeps the minimum from passing the maximum; a larger
    // margin aims for the centre.
    double insetX = std::min(viewport_.size.width / 2, std::max(margin, 0.0));
    double insetY = std::min(viewport_.size.height / 2, std::max(margin, 0.0));
    double minX = viewport_.minX() + insetX;
    double maxX = viewport_.maxX() - insetX;
    double minY = viewport_.minY() + insetY;
    double maxY = viewport_.maxY() - insetY;
    double dx = p.x < minX ? minX - p.x : p.x > maxX ? maxX - p.x : 0;
    double dy = p.y < minY ? minY - p.y : p.y > maxY ? maxY - p.y : 0;
    return panned({dx, dy});
}

Rect PicturePresentation::area(Size window, double safeBottom, double keyboard) {
    double height = keyboard > 0 ? window.height - safeBottom - keyboard : window.height;
    return {{0, 0}, {window.width, std::max(height, 0.0)}};
}

std::optional<std::string> CapturePresentation::hostPlatform(std::optional<std::string_view> platform) {
    if (!platform) return std::nullopt;
    std::string lower(*platform);
    // Taking unsigned char matters, since tolower is undefined for negative char values other than
    // EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "mac" || lower == "macos") return L("macOS");
    if (lower == "linux") return L("Linux");
    if (lower == "windows") return std::string("Windows");
    return std::nullopt;
}

}  // namespace kavri
