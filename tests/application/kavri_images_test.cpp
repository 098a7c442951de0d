// The application's pictures, drawn as the views ask for them.
#include "KavriMac/application/qt/kavri_images.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

// The rim's white over a black icon, summed down the top edge's middle: the part of the
// stroke inside the tile, which is half its width, at 16 % white.
double rimAtTopEdge(const QImage& mark) {
    const int x = mark.width() / 2;
    double sum = 0;
    for (int y = 0; y < 4; ++y) sum += qRed(mark.pixel(x, y));
    return sum;
}

TEST(KavriImagesTest, MarkRimIsHalfAPointAtEverySizeAndScale) {
    QImage black(64, 64, QImage::Format_ARGB32_Premultiplied);
    black.fill(Qt::black);
    struct Row {
        int points;
        double pixelsPerPoint;
    };
    for (const auto& row : {Row{64, 1}, Row{96, 1}, Row{18, 1}, Row{48, 2}, Row{32, 3}, Row{48, 1}}) {
        SCOPED_TRACE(testing::Message() << row.points << " pt at " << row.pixelsPerPoint << "x");
        const int pixels = static_cast<int>(row.points * row.pixelsPerPoint);
        const auto mark = KavriImages::mark(black, pixels, row.pixelsPerPoint);
        ASSERT_EQ(mark.size(), QSize(pixels, pixels));
        const double widthInPixels = 0.5 * row.pixelsPerPoint;
        EXPECT_NEAR(rimAtTopEdge(mark), 0.16 * 255 * widthInPixels / 2, 2.5);
    }
}

TEST(KavriImagesTest, MarkCornersAreClippedAtAQuarterOfTheSide) {
    QImage white(64, 64, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    const auto mark = KavriImages::mark(white, 100, 1);
    EXPECT_EQ(qAlpha(mark.pixel(1, 1)), 0) << "outside the rounded corner";
    EXPECT_EQ(qAlpha(mark.pixel(50, 50)), 255);
    EXPECT_EQ(qAlpha(mark.pixel(50, 1)), 255) << "the edge's middle is inside";
}

}  // namespace
}  // namespace kavri
