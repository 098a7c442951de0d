/*
 * Tests ScreenSource against simulated displays and a simulated screen, with time moved by hand.
 * Most tests start the source on the manual queue, advance it and look at what the callbacks
 * collected; others hand built samples straight to the source's stream method, without starting
 * it, to check filtering and tracing. The simulators are shared by the whole process, so they are
 * reset around each test. A stopped source cannot start again, so tests that loop over settings
 * call SetUp again for a new one.
 */
#include "KavriMac/media/screen_source.hpp"

#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"
#include "platform/capture/simulated_capture_stream.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/display/simulated_displays.hpp"
#include "tests/media/codec/marker_painter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavri {
namespace {

// Collects what the source reports. Calling SetUp again replaces the source and resets the
// simulators, but leaves the collected lists and the queue's time as they were.
class ScreenSourceTest : public ::testing::Test {
protected:
    // The simulators are reset before the source is made, so settings left by an earlier row or
    // test, such as a refused permission, don't reach it.
    void SetUp() override {
        SimulatedDisplays::shared().reset();
        SimulatedScreen::shared().reset();
        source = std::make_shared<ScreenSource>();
        source->onFrame = [this](std::shared_ptr<PixelBuffer> buffer, MediaTime, double fraction) {
            frames.push_back(std::move(buffer));
            fractions.push_back(fraction);
        };
        source->onAudio = [this](std::shared_ptr<SampleBuffer> sample) { audio.push_back(std::move(sample)); };
        source->onError = [this](const std::exception& error) { errors.emplace_back(error.what()); };
    }
    // Stops the source before the reset, while the screen still knows its stream. A source
    // replaced by a second SetUp is out of reach here, so the test has to stop it itself.
    void TearDown() override {
        source->stop();
        SimulatedScreen::shared().reset();
    }

    void start(int fps = 60, bool withAudio = false, DisplayID display = 1) {
        source->start(640, 360, queue, true, fps, StreamColor::sRGB, withAudio, display);
    }

    // The picture is 400 by 100, so dirty areas are measured against 40000 pixels, and the
    // presentation time is 5 s. No attachments and an empty attachment list are different inputs,
    // which is why the parameter is optional.
    static std::shared_ptr<SampleBuffer> screenSample(std::optional<std::vector<MediaValue>> attachments,
                                                      bool image = true) {
        auto sample = std::make_shared<SampleBuffer>();
        if (image) sample->imageBuffer = std::make_shared<PixelBuffer>(PixelBuffer::bgra(400, 100));
        sample->presentationTime = MediaTime::make(5, 1);
        sample->attachments = std::move(attachments);
        return sample;
    }

    // Status 0, held as an integer, is what lets a frame through; the tests below show that 1 or
    // the text "0" does not.
    static MediaDictionary complete() {
        MediaDictionary info;
        info.set(std::string(FrameInfoKey::status), std::int64_t{0});
        return info;
    }

    // Frames and audio come as this queue's time is advanced, so half a second of capture costs no
    // real waiting and gives the same count on every run.
    ManualQueue queue;
    std::shared_ptr<ScreenSource> source;
    std::vector<std::shared_ptr<PixelBuffer>> frames;
    std::vector<double> fractions;
    std::vector<std::shared_ptr<SampleBuffer>> audio;
    std::vector<std::string> errors;
};

// There are two delivery rates: requests for 30, 60 and 119 all give 60 frames a second, and 120
// gives 120. The row with 119 pins the boundary.
TEST_F(ScreenSourceTest, FramesArriveAtTheConfiguredRate) {
    struct Row {
        int fps;
        std::size_t framesPerSecond;
    };
    for (const Row row : {Row{30, 60}, Row{60, 60}, Row{119, 60}, Row{120, 120}}) {
        SCOPED_TRACE(row.fps);
        SetUp();
        // SetUp does not empty the list, and the count below must cover this row alone.
        frames.clear();
        start(row.fps);
        queue.advance(1.0);
        EXPECT_EQ(frames.size(), row.framesPerSecond);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front()->width(), 640);
        EXPECT_EQ(frames.front()->height(), 360);
        EXPECT_EQ(frames.front()->colorSpace()->name, std::string(ColorSpace::sRGB));
        EXPECT_EQ(fractions.front(), 1.0);
        // The picture moves between frames.
        EXPECT_NE(frames[0]->planes()[0].bytes, frames[1]->planes()[0].bytes);
        source->stop();
    }
}

// The same source setup runs with and without audio, since silence in the first half proves little
// unless the second half shows that sound does arrive.
TEST_F(ScreenSourceTest, AudioOnlyWhenAsked) {
    start(60, false);
    queue.advance(0.5);
    EXPECT_TRUE(audio.empty());
    source->stop();

    SetUp();
    start(60, true);
    queue.advance(0.5);
    ASSERT_FALSE(audio.empty());
    const auto& sample = *audio.front();
    ASSERT_TRUE(sample.audioFormat);
    EXPECT_EQ(sample.audioFormat->sampleRate, 48000);
    EXPECT_EQ(sample.audioFormat->channelsPerFrame, 2u);
    std::int64_t total = 0;
    for (const auto& each : audio) total += each->sampleCount;
    // Half a second at 48000 Hz is 24000 frames, or about 23.4 ticks. Whole ticks give 23552 or
    // 24576, both within one tick of the target.
    EXPECT_NEAR(total, 24000, 1024);  // whole ticks of 1024 frames
}

// Reads back the configuration the stream received. Between them the rows cover both cursor
// settings, both audio settings, the three colours and both frame intervals.
TEST_F(ScreenSourceTest, StartConfiguresTheStream) {
    struct Row {
        const char* name;
        bool showsCursor;
        int fps;
        StreamColor color;
        bool audio;
        MediaTime interval;
        const char* colorSpace;
    };
    // The interval is a lower bound on the time between frames: 1/60 s for 30 and 60 fps alike,
    // and zero, meaning no bound, for 120.
    const Row rows[] = {
        {"cursor, 60 fps, sRGB", true, 60, StreamColor::sRGB, false, MediaTime::make(1, 60), ColorSpace::sRGB},
        {"no cursor, 120 fps, P3, audio", false, 120, StreamColor::displayP3, true, MediaTime::zero(),
         ColorSpace::displayP3},
        {"709, 30 fps", true, 30, StreamColor::rec709, false, MediaTime::make(1, 60), ColorSpace::itur709},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        source->start(640, 360, queue, row.showsCursor, row.fps, row.color, row.audio, 1);
        const auto stream = SimulatedScreen::shared().newestStream();
        ASSERT_TRUE(stream);
        const auto configuration = stream->configuration();
        EXPECT_EQ(configuration.width, 640);
        EXPECT_EQ(configuration.height, 360);
        EXPECT_TRUE(configuration.preservesAspectRatio);
        EXPECT_EQ(configuration.captureResolution, CaptureResolution::best);
        EXPECT_EQ(configuration.minimumFrameInterval, row.interval);
        EXPECT_EQ(configuration.queueDepth, 4);
        EXPECT_EQ(configuration.pixelFormat, 0x42475241u);  // 'BGRA'
        EXPECT_EQ(configuration.showsCursor, row.showsCursor);
        EXPECT_EQ(configuration.capturesAudio, row.audio);
        // The audio settings are made only with audio; otherwise they keep the framework's default.
        EXPECT_EQ(configuration.excludesCurrentProcessAudio, row.audio);
        EXPECT_EQ(configuration.sampleRate, row.audio ? std::optional<int>(48000) : std::nullopt);
        EXPECT_EQ(configuration.channelCount, row.audio ? std::optional<int>(2) : std::nullopt);
        EXPECT_EQ(configuration.captureDynamicRange, CaptureDynamicRange::SDR);
        EXPECT_EQ(configuration.showMouseClicks, false);
        EXPECT_EQ(configuration.colorSpaceName, row.colorSpace);
        EXPECT_EQ(stream->filter().display.displayID, 1u);
        EXPECT_TRUE(stream->filter().excludingWindows.empty());
        // One output carries the screen; audio adds a second.
        EXPECT_EQ(stream->outputCount(), row.audio ? 2u : 1u);
        source->stop();
    }
}

// The start values for cursor, rate, colour and audio differ from the plain ones, so a retarget
// that rebuilt the configuration from defaults would lose them and be noticed.
TEST_F(ScreenSourceTest, RetargetChangesOnlySizeRateColourAndDisplay) {
    SimulatedDisplays::shared().setDisplays({{1, Rect{{0, 0}, {1920, 1080}}, true}, {2, Rect{{1920, 0}, {1280, 800}}, true}}, 1);
    source->start(640, 360, queue, false, 120, StreamColor::displayP3, true, 1);
    const auto stream = SimulatedScreen::shared().newestStream();
    ASSERT_TRUE(stream);
    // A copy taken before the retarget. The later reads go through the same stream object, so the
    // test also shows that the running stream is changed in place and not replaced.
    auto expected = stream->configuration();
    source->retarget(2, StreamColor::sRGB, 320, 200, 60);
    expected.width = 320;
    expected.height = 200;
    expected.minimumFrameInterval = MediaTime::make(1, 60);
    expected.colorSpaceName = ColorSpace::sRGB;
    const auto changed = stream->configuration();
    EXPECT_EQ(changed.width, expected.width);
    EXPECT_EQ(changed.height, expected.height);
    EXPECT_EQ(changed.minimumFrameInterval, expected.minimumFrameInterval);
    EXPECT_EQ(changed.colorSpaceName, expected.colorSpaceName);
    EXPECT_EQ(changed.showsCursor, expected.showsCursor);
    EXPECT_EQ(changed.capturesAudio, expected.capturesAudio);
    EXPECT_EQ(changed.queueDepth, expected.queueDepth);
    EXPECT_EQ(changed.pixelFormat, expected.pixelFormat);
    EXPECT_EQ(changed.sampleRate, expected.sampleRate);
    EXPECT_EQ(stream->filter().display.displayID, 2u);
}

// The three failures run on one source. Each start reports its own cause and not a cancellation,
// so a failed start, unlike a stop, leaves the source able to try again.
TEST_F(ScreenSourceTest, StartFailures) {
    SimulatedScreen::shared().setScreenCaptureAllowed(false);
    try {
        start();
        // Reached when start returns without throwing; it records the failure and leaves the test.
        FAIL();
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "screen recording permission required; no permission bypass is attempted");
    }
    // Permission must be back before the next attempt, or its error would hide the missing
    // display.
    SimulatedScreen::shared().setScreenCaptureAllowed(true);
    try {
        start(60, false, 42);
        FAIL();
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "selected display unavailable");
    }
    SimulatedScreen::shared().setShareableContentFails(true);
    EXPECT_THROW(start(), CaptureError);
}

// Retargeting needs a running capture, so it fails in the same way before start and after stop.
// Stopping twice is harmless.
TEST_F(ScreenSourceTest, StopIsFinal) {
    try {
        source->retarget(1, StreamColor::sRGB, 640, 360, 60);
        FAIL();
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "capture not running");
    }
    start();
    source->stop();
    source->stop();
    EXPECT_EQ(SimulatedScreen::shared().runningStreams(), 0);
    queue.advance(0.5);
    EXPECT_TRUE(frames.empty());
    try {
        source->retarget(1, StreamColor::sRGB, 640, 360, 60);
        FAIL();
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "capture not running");
    }
    auto again = std::make_shared<ScreenSource>();
    // A stop that comes before start is remembered, and the later start throws a cancellation
    // instead of beginning a capture nobody would end.
    again->stop();
    EXPECT_THROW(again->start(640, 360, queue, true, 60, StreamColor::sRGB, false, 1), CancellationError);
}

// The hook stops the source while start is still in progress. Start must return normally, yet no
// stream may be left running and no frame may arrive afterwards.
TEST_F(ScreenSourceTest, StopDuringStartStopsCaptureOnceStarted) {
    SimulatedScreen::shared().setStartHook([this] { source->stop(); });
    EXPECT_NO_THROW(start());
    EXPECT_EQ(SimulatedScreen::shared().runningStreams(), 0);
    queue.advance(0.5);
    EXPECT_TRUE(frames.empty());
}

// Covers the frames that follow a retarget, where the test above looks at the configuration.
TEST_F(ScreenSourceTest, RetargetChangesSizeRateAndDisplay) {
    SimulatedDisplays::shared().setDisplays({{1, Rect{{0, 0}, {1920, 1080}}, true}, {2, Rect{{1920, 0}, {1280, 800}}, true}}, 1);
    start(60);
    source->retarget(2, StreamColor::displayP3, 320, 200, 120);
    // Drops anything delivered before the change, so the 120 frames counted are those of one
    // second at the new rate.
    frames.clear();
    queue.advance(1.0);
    EXPECT_EQ(frames.size(), 120u);
    EXPECT_EQ(frames.back()->width(), 320);
    EXPECT_EQ(frames.back()->colorSpace()->name, std::string(ColorSpace::displayP3));
    try {
        // Display 9 is not in the list set above. Retarget reports it with a different message
        // from the one start gives for an unknown display.
        source->retarget(9, StreamColor::sRGB, 320, 200, 60);
        FAIL();
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "display disappeared");
    }
}

// The stream's own error text must reach onError unchanged, and exactly once.
TEST_F(ScreenSourceTest, AStreamThatFailsTellsTheOwner) {
    start();
    SimulatedScreen::shared().failRunningStreams("display went away");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "display went away");
}

// Every rejected row lacks one thing a usable frame needs. Afterwards one good sample is accepted,
// which shows that the rejections come from the samples and not from the source being unstarted.
TEST_F(ScreenSourceTest, OnlyCompleteFramesWithImagesReachTheOwner) {
    SimulatedCaptureStream stream(ContentFilter{}, StreamConfiguration{}, {});
    MediaDictionary idle;
    idle.set(std::string(FrameInfoKey::status), std::int64_t{1});
    MediaDictionary textStatus;
    // The right digit in the wrong type: a status that is not an integer must not be read as
    // complete.
    textStatus.set(std::string(FrameInfoKey::status), "0");
    struct Row {
        const char* name;
        std::shared_ptr<SampleBuffer> sample;
    };
    const Row rows[] = {
        {"no attachments", screenSample(std::nullopt)},
        {"empty attachments", screenSample(std::vector<MediaValue>{})},
        {"not dictionaries", screenSample(std::vector<MediaValue>{MediaValue(std::int64_t{0})})},
        {"empty dictionary", screenSample(std::vector<MediaValue>{MediaValue(MediaDictionary{})})},
        {"idle", screenSample(std::vector<MediaValue>{MediaValue(idle)})},
        {"status of another type", screenSample(std::vector<MediaValue>{MediaValue(textStatus)})},
        {"no image", screenSample(std::vector<MediaValue>{MediaValue(complete())}, false)},
        {"invalid sample", [] {
             // Complete in every other respect, so the validity flag alone causes the rejection.
             auto sample = screenSample(std::vector<MediaValue>{MediaValue(complete())});
             sample->valid = false;
             return sample;
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        source->stream(stream, row.sample, StreamOutputType::screen);
    }
    EXPECT_TRUE(frames.empty());
    source->stream(stream, screenSample(std::vector<MediaValue>{MediaValue(complete())}), StreamOutputType::screen);
    EXPECT_EQ(frames.size(), 1u);

    // Audio carries no attachments here, so validity decides: the same object is dropped while
    // invalid and delivered once the flag is set.
    auto sound = std::make_shared<SampleBuffer>();
    sound->valid = false;
    source->stream(stream, sound, StreamOutputType::audio);
    EXPECT_TRUE(audio.empty());
    sound->valid = true;
    source->stream(stream, sound, StreamOutputType::audio);
    EXPECT_EQ(audio.size(), 1u);
}

// The fraction is the summed area of the dirty rectangles divided by the picture's area, with 1 as
// the answer whenever it can't be known. An empty list is a real answer, nothing changed, and
// gives 0.
TEST_F(ScreenSourceTest, DirtyFraction) {
    auto rect = [](std::int64_t w, std::int64_t h) {
        MediaDictionary value;
        value.set("X", std::int64_t{0});
        value.set("Y", std::int64_t{0});
        value.set("Width", w);
        value.set("Height", h);
        return MediaValue(std::move(value));
    };
    struct Row {
        const char* name;
        std::optional<MediaValue> list;
        double fraction;
    };
    // With 40000 pixels in the picture, 200 by 50 is 10000, or 0.25. Two full-size rectangles add
    // up to 2 because overlaps are not removed, hence the cap at 1. An entry without readable
    // sides adds nothing, leaving 100 by 100 to give 0.25.
    const Row rows[] = {
        {"no list", std::nullopt, 1},
        {"empty list", MediaValue(MediaValue::Array{}), 0},
        {"a quarter", MediaValue(MediaValue::Array{rect(200, 50)}), 0.25},
        {"overlapping, capped", MediaValue(MediaValue::Array{rect(400, 100), rect(400, 100)}), 1},
        {"list of another type", MediaValue("rects"), 1},
        {"unreadable entry skipped", MediaValue(MediaValue::Array{rect(100, 100), MediaValue(MediaDictionary{})}), 0.25},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto info = complete();
        if (row.list) info.set(std::string(FrameInfoKey::dirtyRects), *row.list);
        EXPECT_DOUBLE_EQ(ScreenSource::dirtyFraction(*screenSample(std::vector<MediaValue>{MediaValue(info)})),
                         row.fraction);
    }
    // Without an image, attachments or area there is nothing to measure against: all changed.
    const auto withEmptyList = [] {
        // An empty list would give 0 with a usable picture, so a result of 1 below shows that the
        // missing image or area is what decides.
        auto info = complete();
        info.set(std::string(FrameInfoKey::dirtyRects), MediaValue(MediaValue::Array{}));
        return std::vector<MediaValue>{MediaValue(info)};
    };
    EXPECT_EQ(ScreenSource::dirtyFraction(*screenSample(withEmptyList(), false)), 1);
    EXPECT_EQ(ScreenSource::dirtyFraction(*screenSample(std::nullopt)), 1);
    auto empty = screenSample(withEmptyList());
    // A picture of zero area would otherwise be the divisor.
    empty->imageBuffer = std::make_shared<PixelBuffer>(PixelBuffer::bgra(0, 0));
    EXPECT_EQ(ScreenSource::dirtyFraction(*empty), 1);
}

// Display time is ticks times numerator divided by denominator, and the record is left out when
// the input is negative, the timebase is absent or has a zero denominator, or the product does not
// fit in 64 unsigned bits.
TEST_F(ScreenSourceTest, TraceValuesOfOneSample) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    SimulatedCaptureStream stream(ContentFilter{}, StreamConfiguration{}, {});
    struct Row {
        const char* name;
        std::int64_t displayTicks;
        std::optional<HostTimebase> timebase;
        std::optional<std::int64_t> displayNanoseconds;  // none: no display-time record
    };
    // 4000 ticks at 3/2 give 6000 ns. 6148914691236517205 times 3 is exactly 18446744073709551615,
    // the largest unsigned value, so it still counts and is then capped to the signed maximum. The
    // signed maximum times 3 goes past that limit and gives no record.
    const Row rows[] = {
        {"scaled by the timebase", 4000, HostTimebase{3, 2}, 6000},
        {"zero ticks", 0, HostTimebase{1, 1}, 0},
        {"negative ticks", -1, HostTimebase{1, 1}, std::nullopt},
        {"no timebase", 4000, std::nullopt, std::nullopt},
        {"zero denominator", 4000, HostTimebase{1, 0}, std::nullopt},
        {"zero numerator", largest, HostTimebase{0, 1}, 0},
        {"product overflows", largest, HostTimebase{3, 1}, std::nullopt},
        {"product at the unsigned limit, capped", 6148914691236517205, HostTimebase{3, 1}, largest},
        {"capped at the largest signed value", largest, HostTimebase{2, 1}, largest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SimulatedScreen::shared().setTimebase(row.timebase);
        // A new recorder for each row, so the records searched below come from this row's sample
        // alone.
        auto recorder = std::make_shared<VideoFrameTraceRecorder>(VideoFrameTraceRole::host, "trace", 16, true);
        source->videoFrameTrace = recorder;
        auto info = complete();
        info.set(std::string(FrameInfoKey::displayTime), row.displayTicks);
        source->stream(stream, screenSample(std::vector<MediaValue>{MediaValue(info)}), StreamOutputType::screen);
        // Both stay empty if no such record is found, which lets an absent display time be
        // compared with the row like any other value.
        std::optional<std::int64_t> pts;
        std::optional<std::int64_t> display;
        for (const auto& record : recorder->snapshot().records) {
            if (record.stage == VideoFrameTraceStage::sourcePTS) pts = record.value;
            if (record.stage == VideoFrameTraceStage::sourceDisplayTime) {
                display = record.value;
                // The display-time record also carries the presentation time, so it can be matched
                // to its frame.
                EXPECT_EQ(record.aux, 5'000'000'000);
            }
        }
        EXPECT_EQ(pts, 5'000'000'000);  // the presentation time of 5 s, in nanoseconds
        EXPECT_EQ(display, row.displayNanoseconds);
    }

    // A marker is read only from a BGRA picture.
    auto recorder = std::make_shared<VideoFrameTraceRecorder>(VideoFrameTraceRole::host, "trace", 16, true);
    source->videoFrameTrace = recorder;
    auto marked = PixelBuffer::bgra(400, 100);
    testing::paintMarker(marked, 77);
    for (const auto format : {PixelFormat::bgra32, std::uint32_t{0x34323076}}) {
        SCOPED_TRACE(format);
        auto sample = screenSample(std::vector<MediaValue>{MediaValue(complete())});
        // The same painted bytes are used under both format values, so a difference in the result
        // can come from the format alone.
        sample->imageBuffer = std::make_shared<PixelBuffer>(400, 100, format, marked.planes());
        source->stream(stream, sample, StreamOutputType::screen);
        // The marker record is the last one written for a sample, which is why back() finds it.
        const auto last = recorder->snapshot().records.back();
        EXPECT_EQ(last.stage, VideoFrameTraceStage::sourceMarkerObserved);
        EXPECT_EQ(last.value, format == PixelFormat::bgra32 ? 77 : -1);
        EXPECT_EQ(last.outcome, format == PixelFormat::bgra32 ? VideoFrameTraceOutcome::captured
                                                              : VideoFrameTraceOutcome::invalidSample);
    }
}

// Follows the trace through a real start, where each captured frame leaves one presentation time,
// one display time and one marker.
TEST_F(ScreenSourceTest, TraceReadsTheMarkerOnlyWhileRecording) {
    SimulatedScreen::shared().setFramePainter(
        [](PixelBuffer& frame, std::uint64_t number) { testing::paintMarker(frame, static_cast<std::uint32_t>(number + 100)); });
    auto recorder = std::make_shared<VideoFrameTraceRecorder>(VideoFrameTraceRole::host, "trace", 64, true);
    source->videoFrameTrace = recorder;
    start(60);
    // Two and a half frame intervals: two frames are due, and the extra half keeps rounding from
    // adding or losing one. The painter adds 100 to the frame number, so the markers are 100 and
    // 101.
    queue.advance(2.5 / 60);
    std::vector<std::int64_t> markers;
    int pts = 0;
    int displayTimes = 0;
    for (const auto& record : recorder->snapshot().records) {
        if (record.stage == VideoFrameTraceStage::sourceMarkerObserved) {
            markers.push_back(*record.value);
            EXPECT_EQ(record.outcome, VideoFrameTraceOutcome::captured);
        }
        // A comparison adds 1 when it holds and 0 when it doesn't.
        pts += record.stage == VideoFrameTraceStage::sourcePTS;
        displayTimes += record.stage == VideoFrameTraceStage::sourceDisplayTime;
    }
    EXPECT_EQ(markers, (std::vector<std::int64_t>{100, 101}));
    EXPECT_EQ(pts, 2);
    EXPECT_EQ(displayTimes, 2);

    // No marker in the picture: -1 and invalidSample.
    SimulatedScreen::shared().setFramePainter(nullptr);
    // Moves the time from 2.5 to 3.5 intervals, which brings exactly one more frame, now
    // unpainted.
    queue.advance(1.0 / 60);
    const auto last = recorder->snapshot().records.back();
    EXPECT_EQ(last.stage, VideoFrameTraceStage::sourceMarkerObserved);
    EXPECT_EQ(last.value, -1);
    EXPECT_EQ(last.outcome, VideoFrameTraceOutcome::invalidSample);
}

// A display is sRGB unless it reports a wide gamut. In these cases the last argument set to true
// gives the mode's own pixel size even though a request is present; with false the result, 2720 by
// 1530, stays inside the requested 2732 by 2048. Without a mode or a request the result is 1920 by
// 1080.
TEST_F(ScreenSourceTest, ColourAndResolutionOfADisplay) {
    EXPECT_EQ(ScreenSource::color(1), StreamColor::sRGB);
    SimulatedScreen::shared().setWideGamut(1, true);
    EXPECT_EQ(ScreenSource::color(1), StreamColor::displayP3);
    SimulatedScreen::shared().setModePixelSize(1, 2560, 1600);
    EXPECT_EQ(ScreenSource::resolution(1, StreamResolution::Request{2732, 2048}, false), (StreamResolution{2720, 1530}));
    EXPECT_EQ(ScreenSource::resolution(1, StreamResolution::Request{2732, 2048}, true), (StreamResolution{2560, 1600}));
    SimulatedScreen::shared().removeMode(1);
    EXPECT_EQ(ScreenSource::resolution(1, std::nullopt, true), (StreamResolution{1920, 1080}));
}

}  // namespace
}  // namespace kavri
