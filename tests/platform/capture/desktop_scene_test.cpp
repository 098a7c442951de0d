#include "platform/capture/desktop_scene.hpp"

#include "platform/capture/simulated_screen.hpp"
#include "platform/display/simulated_displays.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

class DesktopSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimulatedDisplays::shared().reset();
        SimulatedScreen::shared().reset();
    }
    void TearDown() override { SimulatedScreen::shared().reset(); }

    // Frame `number` of a 1280 x 720 display, without the pointer.
    static std::vector<std::uint8_t> frame(std::uint64_t number, int width = 1280, int height = 720) {
        auto picture = PixelBuffer::bgra(width, height);
        const CaptureDisplay display{1, width, height, Rect{{0, 0}, {double(width), double(height)}}};
        SimulatedScreen::shared().render(picture, display, number, false, true);
        return picture.planes().front().bytes;
    }

    // The share of pixels that differ between two frames.
    static double changed(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        std::size_t differing = 0;
        for (std::size_t i = 0; i < a.size(); i += 4) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++differing;
        }
        return double(differing) / double(a.size() / 4);
    }
};

TEST_F(DesktopSceneTest, TheDesktopIsTheDefaultScene) {
    EXPECT_EQ(SimulatedScreen::shared().scene(), ScreenScene::desktop);
    SimulatedScreen::shared().setScene(ScreenScene::stress);
    SimulatedScreen::shared().reset();
    EXPECT_EQ(SimulatedScreen::shared().scene(), ScreenScene::desktop);
}

// A frame is a function of its number alone, whatever was drawn before it and at what size.
TEST_F(DesktopSceneTest, AFrameNumberIsAlwaysTheSamePicture) {
    const auto first = frame(500);
    for (const std::uint64_t other : {1, 2, 3}) frame(other, 640, 360);
    for (const int width : {320, 400, 480, 560, 720}) frame(7, width, width * 9 / 16);
    EXPECT_EQ(frame(500), first);
}

// Typing puts a character down every tenth of a second and changes little of the picture; in
// between, with the clock on the same second and the page at rest, nothing changes. The page's
// scroll, one second in every four, moves a large part of it.
TEST_F(DesktopSceneTest, TypingChangesALittleAndScrollingALot) {
    struct Row {
        const char* name;
        std::uint64_t from;
        std::uint64_t to;
        double least;
        double most;
    };
    for (const Row& row : {Row{"between two keystrokes", 6, 11, 0, 0},
                           Row{"one keystroke", 11, 12, 1e-6, 0.002},
                           Row{"the clock's next second", 59, 60, 1e-6, 0.002},
                           Row{"mid-scroll", 150, 151, 0.1, 1},
                           Row{"after the scroll", 200, 201, 0, 0.002},
                           Row{"the next period's scroll", 390, 391, 0.1, 1}}) {
        SCOPED_TRACE(row.name);
        const double share = changed(frame(row.from), frame(row.to));
        EXPECT_GE(share, row.least);
        EXPECT_LE(share, row.most);
    }
}

// Its window's text and the menu bar are set in the Korean font: dark ink on light ground in the
// bar along the top.
TEST_F(DesktopSceneTest, TheMenuBarCarriesText) {
    const auto picture = frame(0);
    int ink = 0;
    int ground = 0;
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 400; ++x) {
            const std::uint8_t* pixel = picture.data() + (static_cast<std::size_t>(y) * 1280 + x) * 4;
            if (pixel[0] < 90 && pixel[1] < 90 && pixel[2] < 90) ++ink;
            if (pixel[0] > 220 && pixel[1] > 220 && pixel[2] > 220) ++ground;
        }
    }
    EXPECT_GT(ink, 100);
    EXPECT_GT(ground, 3000);
}

TEST_F(DesktopSceneTest, BarsAroundADisplayOfAnotherShape) {
    auto picture = PixelBuffer::bgra(120, 40);
    SimulatedScreen::shared().render(picture, CaptureDisplay{1, 96, 40, Rect{{0, 0}, {96, 40}}}, 3, false, true);
    const auto& plane = picture.planes().front();
    for (const int x : {0, 11, 12, 107, 108, 119}) {
        SCOPED_TRACE(x);
        const std::uint8_t* pixel = plane.bytes.data() + 20 * plane.bytesPerRow + static_cast<std::size_t>(x) * 4;
        const bool bar = x < 12 || x >= 108;
        EXPECT_EQ(pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0 && pixel[3] == 255, bar);
    }
}

// The desktop's user keeps the pointer moving across the whole display, unless a test put it
// somewhere; the stress picture keeps it at the main display's centre.
TEST_F(DesktopSceneTest, ThePointerNeverRests) {
    const Rect bounds{{100, 50}, {1280, 720}};
    const CaptureDisplay display{1, 1280, 720, bounds};
    double left = bounds.maxX();
    double right = bounds.minX();
    for (std::uint64_t number = 0; number < 60 * 30; ++number) {
        const Point at = SimulatedScreen::shared().pointerAt(display, number);
        ASSERT_TRUE(bounds.contains(at)) << number;
        ASSERT_NE(at, SimulatedScreen::shared().pointerAt(display, number + 1)) << number;
        left = std::min(left, at.x);
        right = std::max(right, at.x);
    }
    EXPECT_LT(left, bounds.minX() + 0.2 * 1280);
    EXPECT_GT(right, bounds.maxX() - 0.2 * 1280);

    SimulatedScreen::shared().setScene(ScreenScene::stress);
    EXPECT_EQ(SimulatedScreen::shared().pointerAt(display, 10), SimulatedScreen::shared().cursor());
    SimulatedScreen::shared().setScene(ScreenScene::desktop);
    SimulatedScreen::shared().setCursor(Point{300, 200});
    EXPECT_EQ(SimulatedScreen::shared().pointerAt(display, 10), (Point{300, 200}));
}

TEST_F(DesktopSceneTest, SceneNames) {
    for (const auto scene : {ScreenScene::desktop, ScreenScene::stress}) {
        SCOPED_TRACE(toString(scene));
        EXPECT_EQ(screenSceneFromString(toString(scene)), scene);
    }
    EXPECT_EQ(screenSceneFromString("Desktop"), std::nullopt);
    EXPECT_EQ(screenSceneFromString(""), std::nullopt);
}

}  // namespace
}  // namespace kavri
