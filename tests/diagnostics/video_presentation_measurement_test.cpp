/*
 * Checks how presented video frames are turned into a timing report. A measurement is bound to one
 * session generation, one surface and a start time; record() sorts a reported frame into a
 * disposition, and progress(now) derives span, gap and rate from the accepted ones. Once a stop
 * reason is set it stays, and later frames are ignored. report() gives the progress together with
 * the records and the metadata.
 */
#include "KavriMac/diagnostics/video_presentation_measurement.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Measurement = VideoPresentationMeasurement;
using Disposition = Measurement::Disposition;
using Stop = Measurement::StopReason;

// Leaves out the active rate, which then takes the requested 60; the JSON test checks this and an
// explicit 30.
VideoPresentationMeasurementMetadata metadata(bool physical = true) {
    return {physical, 120, 60, false, 0, "1.0", "7"};
}

// Generation 4 is the one the measurements here are bound to, so a token belongs to the session
// unless another is given.
VideoFrameTraceToken token(std::uint32_t sequence, std::uint64_t generation = 4) { return {generation, sequence, 0}; }

TEST(VideoPresentationMeasurement, AcceptedFramesGiveSpanGapAndAverage) {
    Measurement measurement(metadata(), 4, 9, 5.0);
    measurement.record(9, token(1), Disposition::fresh, 10.0, 10.01);
    measurement.record(9, token(2), Disposition::fresh, 10.5, 10.51);
    EXPECT_EQ(measurement.progress(20).stopReason, std::nullopt);
    // The span runs from the first presented frame, not from the start at 5.0, so 70.0 - 10.0 = 60
    // completes the run. The gaps are 0.5 and 59.5, and three frames make two intervals, hence 2 /
    // 60.
    measurement.record(9, token(3), Disposition::fresh, 70.0, 70.01);
    auto progress = measurement.progress(71);
    EXPECT_EQ(progress.stopReason, Stop::durationCompleted);
    EXPECT_DOUBLE_EQ(progress.spanSeconds, 60);
    EXPECT_DOUBLE_EQ(*progress.longestGapSeconds, 59.5);
    EXPECT_DOUBLE_EQ(*progress.averageDistinctFPS, 2.0 / 60);
    EXPECT_EQ(progress.distinctFrames, 3);
    measurement.record(9, token(4), Disposition::fresh, 71.0, 71.0);
    EXPECT_EQ(measurement.report().records.size(), 3u);
}

TEST(VideoPresentationMeasurement, DispositionsAndCounters) {
    Measurement measurement(metadata(), 4, 9, 0);
    struct Step {
        std::int64_t surface;
        std::optional<VideoFrameTraceToken> token;
        Disposition given;
        double presented;
        double callback;
        std::optional<Disposition> recorded;  // none: not taken
    };
    const double nan = std::nan("");
    // The rows share one measurement and depend on their order. Token 3 is refused at 1.0, which
    // is not later than the accepted frame at 1.0, but the refusal does not use the token up.
    // Replay and redraw at 3.0 do not either, nor do they move the last fresh time, so the final
    // row is still fresh at 3.0.
    const Step steps[] = {
        {9, token(1), Disposition::fresh, 1.0, 1.0, Disposition::fresh},
        {8, token(2), Disposition::fresh, 2.0, 2.0, std::nullopt},              // another surface
        {9, token(2, 5), Disposition::fresh, 2.0, 2.0, Disposition::invalid},   // another generation
        {9, std::nullopt, Disposition::fresh, 2.0, 2.0, Disposition::invalid},  // no token
        {9, token(1), Disposition::fresh, 2.0, 2.0, Disposition::duplicate},
        {9, token(3), Disposition::fresh, 1.0, 2.0, Disposition::invalid},      // not after the last
        {9, token(3), Disposition::replay, 3.0, 3.0, Disposition::replay},
        {9, token(3), Disposition::redraw, 3.0, 3.0, Disposition::redraw},
        {9, token(3), Disposition::replay, 0.0, 3.0, Disposition::invalid},
        {9, token(3), Disposition::fresh, nan, 3.0, Disposition::invalid},
        {9, token(3), Disposition::fresh, 3.0, nan, Disposition::invalid},
        {9, token(3), Disposition::fresh, 3.0, 3.0, Disposition::fresh},
    };
    std::size_t kept = 0;
    for (const auto& step : steps) {
        measurement.record(step.surface, step.token, step.given, step.presented, step.callback);
        auto records = measurement.report().records;
        SCOPED_TRACE(kept);
        // A frame of another surface leaves no record at all; the other refused frames are kept
        // and marked.
        if (!step.recorded) {
            EXPECT_EQ(records.size(), kept);
            continue;
        }
        ASSERT_EQ(records.size(), ++kept);
        EXPECT_EQ(records.back().disposition, *step.recorded);
    }
    auto progress = measurement.progress(10);
    EXPECT_EQ(progress.distinctFrames, 2);
    EXPECT_EQ(progress.duplicates, 1);
    // Another generation, no token, the early time, the zero time and the two NaN rows make six.
    EXPECT_EQ(progress.invalid, 6);
    auto records = measurement.report().records;
    EXPECT_EQ(records[8].presentedTime, 0);  // not finite: written as 0
    EXPECT_EQ(records[9].callbackUptime, 0);
}

TEST(VideoPresentationMeasurement, CapacityStopsAndKeepsWhatItHas) {
    Measurement measurement(metadata(), 4, 9, 0, 2);
    // Frames 1 and 2 fill the capacity, frame 3 counts as overflow and stops the run, and frame 4
    // meets a stopped measurement, so overflow is 1 and not 2.
    for (std::uint32_t sequence = 1; sequence <= 4; ++sequence) {
        measurement.record(9, token(sequence), Disposition::fresh, sequence, sequence);
    }
    auto report = measurement.report();
    EXPECT_EQ(report.records.size(), 2u);
    EXPECT_EQ(report.progress.overflow, 1);
    EXPECT_EQ(report.progress.stopReason, Stop::capacityReached);

    // A capacity of 0 is raised to 1, so the first frame is still kept.
    Measurement clamped(metadata(), 4, 9, 0, 0);
    clamped.record(9, token(1), Disposition::fresh, 1, 1);
    clamped.record(9, token(2), Disposition::fresh, 2, 2);
    EXPECT_EQ(clamped.report().records.size(), 1u);
}

TEST(VideoPresentationMeasurement, WatchdogAfterSeventyFiveSeconds) {
    Measurement measurement(metadata(), 4, 9, 100);
    // The limit counts from the start at 100 and needs no frame: 174.9 is 74.9 seconds in, and 175
    // is exactly 75 and already stops.
    EXPECT_EQ(measurement.progress(174.9).stopReason, std::nullopt);
    EXPECT_EQ(measurement.progress(175).stopReason, Stop::watchdog);
    measurement.stop(Stop::cancelled);
    EXPECT_EQ(measurement.progress(176).stopReason, Stop::watchdog);
}

TEST(VideoPresentationMeasurement, ASimulatedDeviceReportsUnsupportedTiming) {
    Measurement measurement(metadata(false), 4, 9, 0);
    // A frame that would count as fresh on a physical device is not kept here, because the
    // measurement stops as unsupported.
    measurement.record(9, token(1), Disposition::fresh, 1, 1);
    auto report = measurement.report();
    EXPECT_EQ(report.progress.stopReason, Stop::unsupportedTiming);
    EXPECT_EQ(report.timingSource, "unavailable");
    EXPECT_TRUE(report.records.empty());
    EXPECT_EQ(Measurement(metadata(true), 4, 9, 0).report().timingSource, "MTLDrawable.presentedTime");
}

TEST(VideoPresentationMeasurement, ReportJSON) {
    Measurement measurement(metadata(), 4, -3, 0);
    measurement.record(-3, token(1), Disposition::fresh, 2.5, 2.0);
    // ordered_json keeps insertion order, so comparing the dumps also fixes key order and number
    // form, 0.0 against 0. One frame in a running measurement gives no stop reason, gap or
    // average, and their keys are absent.
    nlohmann::ordered_json json = measurement.report();
    auto expected = nlohmann::ordered_json::parse(R"({"schemaVersion":1,"measurementScope":"clientPresentationOnly",
        "timingSource":"MTLDrawable.presentedTime","runID":"RUN",
        "metadata":{"physicalDevice":true,"screenMaximumFPS":120,"requestedFPS":60,"activeFPS":60,
                    "lowPowerMode":false,"thermalState":0,"appVersion":"1.0","appBuild":"7"},
        "sessionGeneration":4,"surfaceID":-3,
        "progress":{"spanSeconds":0.0,"distinctFrames":1,"duplicates":0,"invalid":0,"overflow":0},
        "records":[{"callbackUptime":2.0,"presentedTime":2.5,
                    "token":{"generation":4,"sequence":1,"sourceTimestamp":0},"disposition":"fresh"}]})");
    // The measurement chooses its own run ID, so it is copied in; assigning to an existing key
    // keeps its place in the order.
    expected["runID"] = measurement.runID();
    EXPECT_EQ(json.dump(), expected.dump());
    EXPECT_EQ(measurement.runID().size(), 36u);
    EXPECT_EQ(VideoPresentationMeasurementMetadata(true, 120, 60, false, 0, "", "", 30).activeFPS, 30);
}

TEST(VideoPresentationMeasurement, NamesOfDispositionsAndStops) {
    // The texts are spelled out because such names end up in the JSON report, as "fresh" does
    // above, and must survive a renamed enumerator.
    const std::pair<Disposition, const char*> dispositions[] = {
        {Disposition::fresh, "fresh"},         {Disposition::replay, "replay"},
        {Disposition::redraw, "redraw"},       {Disposition::invisible, "invisible"},
        {Disposition::duplicate, "duplicate"}, {Disposition::invalid, "invalid"},
    };
    for (const auto& [value, text] : dispositions) EXPECT_EQ(toString(value), text);
    const std::pair<Stop, const char*> stops[] = {
        {Stop::durationCompleted, "durationCompleted"},
        {Stop::watchdog, "watchdog"},
        {Stop::capacityReached, "capacityReached"},
        {Stop::cancelled, "cancelled"},
        {Stop::disconnected, "disconnected"},
        {Stop::detached, "detached"},
        {Stop::inactive, "inactive"},
        {Stop::configurationChanged, "configurationChanged"},
        {Stop::unsupportedTiming, "unsupportedTiming"},
    };
    for (const auto& [value, text] : stops) EXPECT_EQ(toString(value), text);
}

}  // namespace
}  // namespace kavri
