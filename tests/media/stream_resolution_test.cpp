/*
 * Checks how a stream size is chosen from the display size and an optional client request, and how
 * it is reduced when it is too large. One path forces 16:9, the other keeps the display's shape,
 * and both use full HD when an input is missing or unusable. A request itself is derived from a
 * device viewport and scale, with bounds on side length and pixel count. The expected sizes come
 * from rounding down, so they can be slightly off the exact ratio on the paths that keep a shape.
 */
#include "KavriMac/media/stream_resolution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace kavri {

// Must stay in kavri, outside the unnamed namespace: GoogleTest finds it by argument-dependent
// lookup, which would not look in there. It makes failures print as "1920x1080".
void PrintTo(const StreamResolution& size, std::ostream* out) { *out << size.width << "x" << size.height; }

namespace {

using Request = StreamResolution::Request;

struct SelectRow {
    int displayWidth, displayHeight;
    std::optional<Request> request;
    StreamResolution expected;
};

std::string trace(const SelectRow& row) {
    std::string text = std::to_string(row.displayWidth) + "x" + std::to_string(row.displayHeight);
    if (row.request) text += " asking " + std::to_string(row.request->width) + "x" + std::to_string(row.request->height);
    return text;
}

TEST(StreamResolutionTest, SelectGivesSixteenByNine) {
    const SelectRow rows[] = {
        {2560, 1600, Request{2732, 2048}, {2720, 1530}},
        {1920, 1080, Request{1920, 1080}, {1920, 1080}},
        {1920, 1080, Request{30, 20}, {1920, 1080}},
        {5120, 2880, Request{3840, 2160}, {3840, 2160}},
        {5120, 2880, Request{8000, 8000}, {3840, 2160}},
        {1920, 1080, std::nullopt, {1920, 1080}},
        {0, 1080, Request{1280, 720}, {1920, 1080}},
        {1440, 900, Request{1280, 720}, {1280, 720}},
        {1440, 900, Request{1366, 1024}, {1344, 756}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(trace(row));
        const auto size = StreamResolution::select(row.displayWidth, row.displayHeight, row.request);
        EXPECT_EQ(size, row.expected);
        // A width of 32 * n gives a height of 18 * n, so the ratio is exact and both sides are
        // even.
        EXPECT_EQ(size.width % 32, 0);
        EXPECT_EQ(size.width * 9, size.height * 16);
    }
}

TEST(StreamResolutionTest, SelectNativeKeepsTheDisplayShapeAndNeverUpscales) {
    const SelectRow rows[] = {
        {1280, 800, Request{2732, 2048}, {1280, 800}},
        {6016, 3384, Request{2732, 2048}, {2732, 1536}},
        {2560, 1600, Request{2732, 2048}, {2560, 1600}},
        {7680, 4320, Request{8000, 8000}, {3840, 2160}},
        {2560, 1600, std::nullopt, {1920, 1080}},
        {2560, 1600, Request{0, 2048}, {1920, 1080}},
        {2560, 1600, Request{20, 20}, {1920, 1080}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(trace(row));
        EXPECT_EQ(StreamResolution::selectNative(row.displayWidth, row.displayHeight, row.request), row.expected);
    }
}

TEST(StreamResolutionTest, FrameRateAndFallbacks) {
    EXPECT_EQ(StreamResolution::frameRate(120), 120);
    // 90 is not kept and drops to 60 instead of rising to 120.
    EXPECT_EQ(StreamResolution::frameRate(90), 60);
    EXPECT_EQ(StreamResolution::frameRate(60), 60);

    EXPECT_EQ((StreamResolution{1920, 1080}).fallback(), (StreamResolution{1920, 1080}));
    EXPECT_EQ((StreamResolution{2732, 2048}).fallback(), StreamResolution::fullHD());
    // The native fallback limits area, not sides: 1600 x 1200 is taller than 1080 but has
    // 1,920,000 pixels, under the 2,073,600 of full HD.
    EXPECT_EQ((StreamResolution{1600, 1200}).nativeFallback(), (StreamResolution{1600, 1200}));
    EXPECT_EQ((StreamResolution{3840, 2160}).nativeFallback(), (StreamResolution{1920, 1080}));
    // The scale is sqrt(2073600 / 5595136), about 0.6088, giving 1663.2 x 1246.8, and each side is
    // rounded down to an even number.
    EXPECT_EQ((StreamResolution{2732, 2048}).nativeFallback(), (StreamResolution{1662, 1246}));
    EXPECT_EQ((StreamResolution{3840, 32}).nativeFallback(), (StreamResolution{3840, 32}));
    // The scale is sqrt(2073600 / 4000000) = 0.72, so the height would be 28.8; it is raised to
    // the minimum of 32.
    EXPECT_EQ((StreamResolution{100000, 40}).nativeFallback(), (StreamResolution{72000, 32}));
    EXPECT_FALSE((StreamResolution{1920, 1080}).exceedsFullHD());
    EXPECT_TRUE((StreamResolution{1922, 1080}).exceedsFullHD());
}

TEST(StreamResolutionTest, RequestedFromTheDeviceViewport) {
    // An iPad of 1366 x 1024 points at scale 2: 2732 x 2048 pixels, within every bound.
    EXPECT_EQ(StreamResolution::requested({1366, 1024}, 2.0), (StreamResolution{2732, 2048}));
    // Limited to 3840 on the long side.
    EXPECT_EQ(StreamResolution::requested({2560, 1440}, 2.0), (StreamResolution{3840, 2160}));
    // The area is raised to at least 640 x 480.
    EXPECT_EQ(StreamResolution::requested({1366, 1024}, 2.0, 1), (StreamResolution{640, 478}));
    EXPECT_EQ(StreamResolution::requested({1366, 1024}, 2.0, 2'073'600), (StreamResolution{1662, 1246}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::pair<Size, double> refused[] = {
        {{0, 1024}, 2.0}, {{1366, 1024}, 0.0}, {{nan, 1024}, 2.0}, {{1366, 1024}, infinity},
        {{1e308, 1e308}, 10.0}, {{20, 20}, 1.0}, {{-5, 10}, 1.0},
    };
    for (const auto& [viewport, scale] : refused) {
        SCOPED_TRACE(std::to_string(viewport.width) + "x" + std::to_string(viewport.height) + "@" +
                     std::to_string(scale));
        EXPECT_EQ(StreamResolution::requested(viewport, scale), std::nullopt);
    }
}

}  // namespace
}  // namespace kavri
