#pragma once

#include <optional>

#include "core/geometry.hpp"

namespace kavri {

// The pixel size of a video stream and the rules that choose it.
struct StreamResolution {
    struct Request {
        int width;
        int height;
    };

    static constexpr long long fullHDArea = 2'073'600;
    // Device side: the largest picture its decoder is budgeted for.
    static constexpr long long decodeBudgetArea = 3'200'000;
    static constexpr long long maximumRequestArea = 8'294'400;

    int width;
    int height;

    static constexpr StreamResolution fullHD() { return {1920, 1080}; }
    bool exceedsFullHD() const { return static_cast<long long>(width) * height > fullHDArea; }

    // A 16:9 size, width a multiple of 32, that covers the display within the request.
    static StreamResolution select(int displayWidth, int displayHeight, std::optional<Request> requested);
    // A size in the display's own aspect ratio, never larger than the display or the request.
    static StreamResolution selectNative(int displayWidth, int displayHeight, std::optional<Request> requested);
    // Device side: the size to ask for, from the viewport in points and its pixel scale.
    static std::optional<StreamResolution> requested(Size viewport, double pixelScale,
                                                     long long maximumArea = maximumRequestArea);
    static int frameRate(int requested) { return requested == 120 ? 120 : 60; }

    // This size when it is no larger than full HD, else full HD itself.
    StreamResolution fallback() const;
    // This size when it is no larger than full HD, else scaled down to full-HD area.
    StreamResolution nativeFallback() const;

    bool operator==(const StreamResolution&) const = default;
};

}  // namespace kavri
