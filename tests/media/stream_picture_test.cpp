#include "KavriMac/media/stream_picture.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

constexpr Rect display{{0, 0}, {1440, 900}};

TEST(StreamPictureTest, FrameCoversAndPictureFrameFits) {
    EXPECT_EQ(StreamPicture::frame(display, StreamPicture::size), (Rect{{-80, 0}, {1600, 900}}));
    EXPECT_EQ(StreamPicture::pictureFrame(display, StreamPicture::size), (Rect{{0, 45}, {1440, 810}}));
    const Rect offset{{1440, -200}, {1920, 1080}};
    EXPECT_EQ(StreamPicture::frame(offset, StreamPicture::size), offset);

    const Rect empty{{10, 10}, {0, 100}};
    EXPECT_EQ(StreamPicture::frame(empty, StreamPicture::size), empty);
    EXPECT_EQ(StreamPicture::pictureFrame(display, Size{0, 1080}), display);
}

TEST(StreamPictureTest, NormalizedClampsIntoThePicture) {
    EXPECT_EQ(StreamPicture::normalized({720, 450}, display, StreamPicture::size), (Point{0.5, 0.5}));
    EXPECT_EQ(StreamPicture::normalized({-50, 10}, display, StreamPicture::size), (Point{0, 0}));
    EXPECT_EQ(StreamPicture::normalized({2000, 2000}, display, StreamPicture::size), (Point{1, 1}));
    EXPECT_EQ(StreamPicture::normalized({5, 5}, Rect{{0, 0}, {0, 0}}, StreamPicture::size), (Point{0, 0}));
}

TEST(StreamPictureTest, PointLandsOnTheDisplay) {
    struct Row {
        double x, y;
        Point expected;
    };
    const Row rows[] = {
        {1, 1, {1439, 899}},
        {0, 0, {0, 0}},             // on the left bar: nearest edge
        {0.5, 0.5, {720, 450}},
        {0.05, 0.5, {0, 450}},      // 80 - 80 = 0 exactly
        {0.1, 0.25, {80, 225}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
        EXPECT_EQ(StreamPicture::point(row.x, row.y, display, StreamPicture::size), row.expected);
    }
    const Rect second{{1440, 0}, {1920, 1080}};
    EXPECT_EQ(StreamPicture::point(1, 1, second, StreamPicture::size), (Point{3359, 1079}));
}

}  // namespace
}  // namespace kavri
