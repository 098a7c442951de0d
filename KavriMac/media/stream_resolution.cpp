/*
 * Chooses stream sizes from a display or viewport and a request. select() keeps to 16:9,
 * selectNative() and requested() keep the source's aspect ratio up to rounding, and the two
 * fallbacks shrink a size above full-HD area. Input that can't be used yields full HD in the two
 * selectors but no value in requested(), so its caller must handle that case.
 */
#include "KavriMac/media/stream_resolution.hpp"

#include <algorithm>
#include <cmath>

namespace kavri {
namespace {

constexpr double maximumSide = 3840;
constexpr int minimumSide = 32;

int evenBelow(int value) { return value - value % 2; }

// Truncation of a value known to be finite and within int range by the caller's bounds.
int truncated(double value) { return static_cast<int>(std::trunc(value)); }

}  // namespace

StreamResolution StreamResolution::select(int displayWidth, int displayHeight, std::optional<Request> requested) {
    if (!requested || displayWidth <= 0 || displayHeight <= 0) return fullHD();
    // A 2560x1600 display needs 1600 * 16 / 9 = 2844.4 to be covered; a 2732x2048 request cuts
    // that to 2732, which holds 85 whole units of 32 and gives 2720x1530.
    double width = std::max(static_cast<double>(displayHeight) * 16.0 / 9.0, static_cast<double>(displayWidth));
    width = std::min(width, static_cast<double>(requested->width));
    width = std::min(width, static_cast<double>(requested->height) * 16.0 / 9.0);
    if (width > maximumSide) width = maximumSide;
    if (width < minimumSide) return fullHD();
    const int units = truncated(width / 32.0);
    return {32 * units, 18 * units};
}

StreamResolution StreamResolution::selectNative(int displayWidth, int displayHeight,
                                                std::optional<Request> requested) {
    if (!requested || displayWidth < 1 || displayHeight < 1 || requested->width < 1 || requested->height < 1) {
        return fullHD();
    }
    const double w = displayWidth;
    const double h = displayHeight;
    // The tightest limit wins: a 5120x2880 display with a 3840x2160 request gets 0.75, hence
    // 3840x2160. The 1.0 keeps a small display from being enlarged.
    const double scale = std::min({1.0, requested->width / w, requested->height / h, maximumSide / w, maximumSide / h,
                                   std::sqrt(static_cast<double>(maximumRequestArea) / (w * h))});
    const int width = truncated(scale * w);
    const int height = truncated(scale * h);
    if (width < minimumSide || height < minimumSide) return fullHD();
    return {std::min(evenBelow(width), 3840), std::min(evenBelow(height), 3840)};
}

std::optional<StreamResolution> StreamResolution::requested(Size viewport, double pixelScale, long long maximumArea) {
    auto usable = [](double value) { return std::isfinite(value) && value > 0; };
    if (!usable(viewport.width) || !usable(viewport.height) || !usable(pixelScale)) return std::nullopt;
    const double pixelWidth = viewport.width * pixelScale;
    const double pixelHeight = viewport.height * pixelScale;
    // Usable factors can still overflow to infinity or underflow to zero when multiplied.
    if (!usable(pixelWidth) || !usable(pixelHeight)) return std::nullopt;
    const double area = static_cast<double>(std::clamp(maximumArea, 307'200LL, maximumRequestArea));
    const double scale = std::min(std::sqrt(area / (pixelWidth * pixelHeight)),
                                  std::min({1.0, maximumSide / pixelWidth, maximumSide / pixelHeight}));
    const double width = std::trunc(pixelWidth * scale);
    const double height = std::trunc(pixelHeight * scale);
    // The test comes before the casts to int, and its negated form refuses NaN too.
    if (!(width >= minimumSide) || !(height >= minimumSide)) return std::nullopt;
    return StreamResolution{evenBelow(static_cast<int>(width)), evenBelow(static_cast<int>(height))};
}

StreamResolution StreamResolution::fallback() const { return exceedsFullHD() ? fullHD() : *this; }

StreamResolution StreamResolution::nativeFallback() const {
    if (!exceedsFullHD()) return *this;
    // The square root turns an area ratio into a side ratio: 3840x2160 has four times the area, so
    // each side is halved to give 1920x1080.
    const double scale = std::sqrt(static_cast<double>(fullHDArea) / (static_cast<double>(width) * height));
    auto side = [&](int value) { return std::max(evenBelow(truncated(value * scale)), minimumSide); };
    return {side(width), side(height)};
}

}  // namespace kavri
