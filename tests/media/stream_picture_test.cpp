/*
 * Checks the geometry that places a display inside a stream picture of another shape, and the
 * mapping of points between the two. A 1440 x 900 display serves most cases because it is narrower
 * than the picture, so covering it and fitting into it give different rectangles. Normalizing a
 * view point uses the fitted rectangle, while landing on the display and reporting the cursor use
 * the covering one, with its 80-unit bars left and right.
 */
#include "KavriMac/media/stream_picture.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

constexpr Rect display{{0, 0}, {1440, 900}};

TEST(StreamPictureTest, FrameCoversAndPictureFrameFits) {
    // Covering keeps the height of 900 and widens to 900 * 16 / 9 = 1600, centred at (1440 - 1600)
    // / 2 = -80. Fitting keeps the width of 1440 and gets 810 high, centred at (900 - 810) / 2 =
    // 45.
    EXPECT_EQ(StreamPicture::frame(display, StreamPicture::size), (Rect{{-80, 0}, {1600, 900}}));
    EXPECT_EQ(StreamPicture::pictureFrame(display, StreamPicture::size), (Rect{{0, 45}, {1440, 810}}));
    const Rect offset{{1440, -200}, {1920, 1080}};
    EXPECT_EQ(StreamPicture::frame(offset, StreamPicture::size), offset);

    // A rectangle or picture size without area has no aspect ratio to work with, so the input
    // rectangle comes back unchanged.
    const Rect empty{{10, 10}, {0, 100}};
    EXPECT_EQ(StreamPicture::frame(empty, StreamPicture::size), empty);
    EXPECT_EQ(StreamPicture::pictureFrame(display, Size{0, 1080}), display);
}

TEST(StreamPictureTest, NormalizedClampsIntoThePicture) {
    EXPECT_EQ(StreamPicture::normalized({720, 450}, display, StreamPicture::size), (Point{0.5, 0.5}));
    // The fitted picture starts at y = 45, so y = 10 lies above it and clamps to 0, just as x =
    // -50 does.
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
    // The clamp follows the display's origin: 1440 + 1920 - 1 = 3359.
    EXPECT_EQ(StreamPicture::point(1, 1, second, StreamPicture::size), (Point{3359, 1079}));
}

TEST(StreamPictureTest, CursorOverABarredDisplay) {
    const Control report = StreamPicture::cursor({0, 450}, display, 32, StreamPicture::size);
    EXPECT_EQ(report.kind, Control::Kind::cursor);
    // The position is in picture coordinates, so display x = 0 comes after the left bar of 80.
    EXPECT_EQ(report.x, 80);
    EXPECT_EQ(report.y, 450);
    EXPECT_EQ(report.cursorWidth, 1600);
    EXPECT_EQ(report.cursorHeight, 900);
    EXPECT_EQ(report.cursorAreaWidth, 1440);
    EXPECT_EQ(report.cursorAreaHeight, 900);
    EXPECT_EQ(report.pointerHeight, 32);
    EXPECT_EQ(report.code, 0);
    EXPECT_FALSE(report.down);
    EXPECT_TRUE(report.text.empty());
    EXPECT_EQ(report.inputSequence, std::nullopt);
    Control sent = report;
    // The report is built without a sequence number; the test fills one in before validating it.
    sent.inputSequence = 7;
    EXPECT_NO_THROW(sent.validate());

    // Off the display: kept on its last pixel column and row.
    const Control corner = StreamPicture::cursor({5000, 5000}, display, 32, StreamPicture::size);
    EXPECT_EQ(corner.x, 80 + 1439);
    EXPECT_EQ(corner.y, 899);
}

TEST(StreamPictureTest, CursorOfAHugeDisplayIsScaledTo8192) {
    const Rect wide{{0, 0}, {16384, 9216}};  // 16:9, twice the limit
    // Everything is halved to bring 16384 down to 8192. The pointer height would be 2000 / 2 =
    // 1000 and is capped at 512, and the last pixel, 16383 / 2 = 8191.5, has to end at 8191 to
    // stay inside the width.
    const Control report = StreamPicture::cursor({16383, 9215}, wide, 2000, StreamPicture::size);
    EXPECT_EQ(report.cursorWidth, 8192);
    EXPECT_EQ(report.cursorHeight, 4608);
    EXPECT_EQ(report.x, 8191);
    EXPECT_EQ(report.y, 4607);
    EXPECT_EQ(report.pointerHeight, 512);
    EXPECT_EQ(report.cursorAreaWidth, 8192);
    Control sent = report;
    sent.inputSequence = 0;
    EXPECT_NO_THROW(sent.validate());

    // A pointer height below one is raised to 1.
    const Control tiny = StreamPicture::cursor({0, 0}, display, 0.1, StreamPicture::size);
    EXPECT_EQ(tiny.pointerHeight, 1);
}

}  // namespace
}  // namespace kavri
