/*
 * Checks the simulated screen capture: what it reports about displays, and the samples its streams
 * deliver. Most stream tests fill in a configuration, call make(), start the capture and then
 * advance the manual queue, whose clock drives delivery; the fixture's recorder keeps what
 * arrives. Other tests query the capture object or render a picture directly, without a stream.
 * Displays and screen are shared, so they are reset before each test.
 */
#include "platform/capture/screen_capture.hpp"

#include "core/manual_queue.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/display/simulated_displays.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

namespace kavri {
namespace {

struct Recorder final : CaptureStreamOutput {
    std::vector<std::shared_ptr<SampleBuffer>> screen;
    std::vector<std::shared_ptr<SampleBuffer>> audio;
    // Screen samples go to one list and anything else to the audio list, in order of arrival.
    void stream(CaptureStream&, std::shared_ptr<SampleBuffer> sample, StreamOutputType type) override {
        (type == StreamOutputType::screen ? screen : audio).push_back(std::move(sample));
    }
};

class CaptureStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimulatedDisplays::shared().reset();
        SimulatedScreen::shared().reset();
    }
    void TearDown() override { SimulatedScreen::shared().reset(); }

    // Returns a stream that is not yet started, on the first display and without a delegate. Both
    // outputs are attached whatever the configuration asks for, so an empty audio list shows that
    // no audio was produced, not that nobody listened. A failure to add an output leaves as an
    // exception before the stream is returned.
    std::shared_ptr<CaptureStream> make(StreamConfiguration configuration) {
        auto& capture = ScreenCapture::current();
        const auto content = capture.shareableContent(false, true);
        auto stream = capture.makeStream(ContentFilter{content.displays.at(0), {}}, configuration,
                                         std::weak_ptr<CaptureStreamDelegate>());
        stream->addStreamOutput(recorder, StreamOutputType::screen, queue);
        stream->addStreamOutput(recorder, StreamOutputType::audio, queue);
        return stream;
    }

    ManualQueue queue;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(CaptureStreamTest, ShareableContentListsTheSimulatedDisplays) {
    const auto content = ScreenCapture::current().shareableContent(false, true);
    ASSERT_EQ(content.displays.size(), 1u);
    EXPECT_EQ(content.displays[0].displayID, 1u);
    EXPECT_EQ(content.displays[0].width, 1920);
    EXPECT_EQ(content.displays[0].height, 1080);
    SimulatedScreen::shared().setShareableContentFails(true);
    EXPECT_THROW(ScreenCapture::current().shareableContent(false, true), CaptureError);
}

TEST_F(CaptureStreamTest, TheProcessCaptureIsTheSimulatedScreen) {
    auto& screen = SimulatedScreen::shared();
    const auto& capture = ScreenCapture::current();
    EXPECT_EQ(&capture, &screen);
    EXPECT_TRUE(capture.preflightScreenCaptureAccess());
    screen.setScreenCaptureAllowed(false);
    EXPECT_FALSE(capture.preflightScreenCaptureAccess());
    EXPECT_FALSE(capture.isWideGamutDisplay(1));
    screen.setWideGamut(1, true);
    EXPECT_TRUE(capture.isWideGamutDisplay(1));
    // An active display's mode is its bounds until a test changes it; an unknown one has none.
    EXPECT_EQ(capture.currentModePixelSize(1), (PixelSize{1920, 1080}));
    EXPECT_EQ(capture.currentModePixelSize(7), std::nullopt);
    screen.setModePixelSize(1, 3840, 2160);
    EXPECT_EQ(capture.currentModePixelSize(1), (PixelSize{3840, 2160}));
    screen.removeMode(1);
    EXPECT_EQ(capture.currentModePixelSize(1), std::nullopt);
    // The display's pixel size is separate from its mode: it is still 1920 x 1080 after the mode
    // was set to 3840 x 2160 and then removed.
    EXPECT_EQ(capture.displayPixels(1), (PixelSize{1920, 1080}));
    screen.setTimebase(std::nullopt);
    EXPECT_EQ(capture.hostTimebase(), std::nullopt);
}

TEST_F(CaptureStreamTest, CompleteFramesCarryStatusDisplayTimeAndDirtyRects) {
    StreamConfiguration configuration;
    configuration.width = 320;
    configuration.height = 180;
    configuration.minimumFrameInterval = MediaTime::make(1, 60);
    auto stream = make(configuration);
    stream->startCapture();
    // 0.1 s holds six intervals of 1/60 s, hence six frames.
    queue.advance(0.1);
    ASSERT_EQ(recorder->screen.size(), 6u);
    const auto& sample = *recorder->screen.front();
    ASSERT_TRUE(sample.imageBuffer);
    EXPECT_EQ(sample.imageBuffer->width(), 320);
    const auto* info = sample.firstAttachment();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->find(FrameInfoKey::status)->integer(), 0);
    EXPECT_TRUE(info->find(FrameInfoKey::displayTime)->integer());
    const auto* rects = info->find(FrameInfoKey::dirtyRects)->array();
    ASSERT_NE(rects, nullptr);
    ASSERT_EQ(rects->size(), 1u);
    // The dirty rectangle is in the pixels of the 320 x 180 output, not of the 1920 x 1080
    // display, and covers the whole frame.
    EXPECT_EQ(rectFromDictionary(rects->front()), (Rect{{0, 0}, {320, 180}}));
    EXPECT_TRUE(recorder->audio.empty());  // audio not asked for

    // A still screen keeps sending samples, but with status 1 and no image, so a receiver has to
    // check before using imageBuffer.
    SimulatedScreen::shared().setStill(true);
    queue.advance(1.0 / 60);
    EXPECT_EQ(recorder->screen.back()->firstAttachment()->find(FrameInfoKey::status)->integer(), 1);
    EXPECT_FALSE(recorder->screen.back()->imageBuffer);

    stream->stopCapture();
    // Stopping is final: a stopped stream can be neither stopped again nor restarted.
    EXPECT_THROW(stream->stopCapture(), CaptureError);
    EXPECT_THROW(stream->startCapture(), CaptureError);
}

// Like a display's refresh, frames come on a grid of frame intervals of the clock, not one
// interval after whenever the stream started, and a slower minimum interval keeps to its grid.
TEST_F(CaptureStreamTest, FramesLandOnTheRefreshGridWheneverTheStreamStarts) {
    for (const int fps : {60, 30}) {
        SCOPED_TRACE(fps);
        recorder->screen.clear();
        const double interval = 1.0 / fps;
        // Starts 0.4 of an interval later than the current time, so that the start does not
        // coincide with a grid point.
        const double started = queue.now() + 0.4 * interval;
        queue.advance(started - queue.now());
        StreamConfiguration configuration;
        configuration.width = 64;
        configuration.height = 36;
        configuration.minimumFrameInterval = MediaTime::make(1, fps);
        auto stream = make(configuration);
        stream->startCapture();
        // The next grid point after the start. With the clock at 0 and 60 fps, the start is at
        // 6.67 ms and the grid point at 16.67 ms; a frame timed from the start would come at 23.33
        // ms and miss the check 1 ms past the grid.
        const double grid = std::ceil(started / interval) * interval;
        queue.advance(grid - started - 0.001);
        EXPECT_TRUE(recorder->screen.empty());
        queue.advance(0.002);
        ASSERT_EQ(recorder->screen.size(), 1u);
        EXPECT_NEAR(recorder->screen.front()->presentationTime.seconds(), grid, 1e-6);
        queue.advance(interval);
        ASSERT_EQ(recorder->screen.size(), 2u);
        EXPECT_NEAR(recorder->screen.back()->presentationTime.seconds(), grid + interval, 1e-6);
        // Both rounds share the queue and the recorder, so a stream left running would add frames
        // to the next round's counts.
        stream->stopCapture();
    }
}

TEST_F(CaptureStreamTest, TheCursorIsDrawnOnlyWhenShown) {
    SimulatedScreen::shared().setScene(ScreenScene::stress);
    // The centre of the 1920 x 1080 display. The frames below have the same size, so display
    // points and frame pixels coincide.
    SimulatedScreen::shared().setCursor(Point{960, 540});
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown);
        recorder->screen.clear();
        StreamConfiguration configuration;
        configuration.width = 1920;
        configuration.height = 1080;
        configuration.showsCursor = shown;
        auto stream = make(configuration);
        stream->startCapture();
        queue.advance(1.0 / 60);
        ASSERT_FALSE(recorder->screen.empty());
        const auto& plane = recorder->screen.front()->imageBuffer->planes().front();
        // Inside the arrow, just below its tip: white.
        const std::uint8_t* pixel = plane.bytes.data() + 550 * plane.bytesPerRow + 963 * 4;
        // Comparing with shown tests both ways: white with the cursor, and not white without it,
        // where the stress picture lies bare.
        EXPECT_EQ(pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255, shown);
        stream->stopCapture();
    }
}

// The stress picture: bands 24 pixels wide on the diagonal, two pixels further right each frame,
// over a gradient, with black bars where a kept aspect ratio leaves room (here 12 pixels each side).
TEST_F(CaptureStreamTest, TheStressPictureIsBandsOverAGradientBetweenBars) {
    SimulatedScreen::shared().setScene(ScreenScene::stress);
    PixelBuffer frame = PixelBuffer::bgra(120, 40);
    const CaptureDisplay display{1, 96, 40, Rect{{0, 0}, {96, 40}}};
    const struct {
        std::uint64_t frame;
        int x, y;
        std::array<std::uint8_t, 4> bgra;
    } cases[] = {
        {0, 0, 10, {0, 0, 0, 255}},       {0, 11, 39, {0, 0, 0, 255}},     {0, 108, 10, {0, 0, 0, 255}},
        {0, 119, 30, {0, 0, 0, 255}},     {0, 12, 10, {200, 145, 80, 255}}, {0, 13, 10, {200, 145, 80, 255}},
        {0, 14, 10, {54, 60, 160, 255}},  {0, 37, 10, {77, 60, 160, 255}},  {0, 38, 10, {200, 145, 80, 255}},
        {0, 107, 10, {200, 145, 80, 255}}, {0, 30, 20, {200, 170, 80, 255}}, {1, 35, 10, {75, 60, 160, 255}},
        {1, 36, 10, {200, 145, 80, 255}}, {1, 12, 10, {52, 60, 160, 255}}, {1, 12, 8, {200, 140, 80, 255}},
        {64, 14, 10, {54, 60, 160, 255}},
    };
    // At frames 0 and 1 a content pixel is in a band when (x + y + 2 * frame) mod 48 is 24 or
    // more. In row 10 that gives x 14 to 37 for frame 0 and x 12 to 35 for frame 1. Band blue is
    // 40 + x, so x 14 gives 54; background green is 120 + 2.5 * y, so row 20 gives 170. Frame 64
    // shows the band at (14, 10) again, although 14 + 10 + 128 leaves 8, so the motion has started
    // over by then.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " at " << c.x << "," << c.y);
        SimulatedScreen::shared().render(frame, display, c.frame, false, true);
        const auto& plane = frame.planes().front();
        const std::uint8_t* pixel = plane.bytes.data() + static_cast<std::size_t>(c.y) * plane.bytesPerRow + c.x * 4;
        EXPECT_EQ((std::array<std::uint8_t, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), c.bgra);
    }
    // A taller frame: bars of 10 rows above and below.
    PixelBuffer tall = PixelBuffer::bgra(40, 60);
    SimulatedScreen::shared().render(tall, CaptureDisplay{1, 40, 40, Rect{{0, 0}, {40, 40}}}, 0, false, true);
    const auto& plane = tall.planes().front();
    // The 40 x 40 content fills rows 10 to 49 of 60; these four rows lie on either side of both
    // edges.
    for (const int y : {9, 10, 49, 50}) {
        SCOPED_TRACE(y);
        const bool bar = y < 10 || y >= 50;
        EXPECT_EQ(plane.bytes[static_cast<std::size_t>(y) * plane.bytesPerRow + 20 * 4] == 0, bar);  // content is never 0
    }
}

TEST_F(CaptureStreamTest, AudioIsAContinuousSineTone) {
    StreamConfiguration configuration;
    configuration.capturesAudio = true;
    auto stream = make(configuration);
    stream->startCapture();
    queue.advance(0.2);
    ASSERT_GE(recorder->audio.size(), 2u);
    // Counts the audio frames received so far. Each sample must begin exactly where the one before
    // ended, so a gap or an overlap fails the time check.
    std::int64_t next = 0;
    for (const auto& sample : recorder->audio) {
        EXPECT_EQ(sample->presentationTime, MediaTime::make(next, 48000));
        ASSERT_EQ(sample->audioBuffers.size(), 2u);
        const auto* samples = reinterpret_cast<const float*>(sample->audioBuffers[0].data());
        // A period of the tone is about 109 frames, so steps of 97 land on different phases. Using
        // next + i keeps the phase running across samples, which catches a tone that restarts with
        // each one.
        for (std::int64_t i = 0; i < sample->sampleCount; i += 97) {
            EXPECT_NEAR(samples[i], 0.25 * std::sin(2 * std::numbers::pi * 440 * double(next + i) / 48000), 1e-5);
        }
        next += sample->sampleCount;
    }
}

TEST_F(CaptureStreamTest, ConfigurationUpdatesTakeEffect) {
    StreamConfiguration configuration;
    configuration.width = 320;
    configuration.height = 180;
    configuration.minimumFrameInterval = MediaTime::make(1, 60);
    auto stream = make(configuration);
    stream->startCapture();
    configuration.width = 160;
    configuration.height = 90;
    configuration.minimumFrameInterval = MediaTime::zero();
    // Updated before the clock moves, so no frame of the first configuration is delivered.
    stream->updateConfiguration(configuration);
    queue.advance(0.5);
    // A minimum interval of zero gives 120 frames a second, so 60 in half a second; the earlier
    // 1/60 s would have given 30.
    EXPECT_EQ(recorder->screen.size(), 60u);
    EXPECT_EQ(recorder->screen.back()->imageBuffer->width(), 160);
    configuration.width = 0;
    EXPECT_THROW(stream->updateConfiguration(configuration), CaptureError);
}

TEST_F(CaptureStreamTest, AddingAnOutputCanFail) {
    SimulatedScreen::shared().setAddOutputFails(true);
    StreamConfiguration configuration;
    // The exception comes from addStreamOutput() inside make(), before capture starts.
    EXPECT_THROW(make(configuration), CaptureError);
}

}  // namespace
}  // namespace kavri
