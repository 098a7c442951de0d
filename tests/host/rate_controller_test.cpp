#include "KavriMac/host/rate_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kavri {
namespace {

// Feeds one acknowledged frame at a time, with the round trip the test chooses, the way the
// pipeline calls the controller: acknowledged, then decide.
struct Link {
    RateController& rate;
    int fps = 60;
    std::uint32_t next = 0;

    std::optional<std::int64_t> ack(double at, double roundTrip, std::optional<int> outstanding = std::nullopt,
                                    double latency = 0) {
        std::uint32_t sequence = next++;
        rate.sent(sequence, at - roundTrip);
        rate.acknowledged(sequence, at);
        return rate.decide(at, fps, latency, outstanding);
    }
};

TEST(RateController, BoundsFollowCodecRateAndSize) {
    struct Row {
        const char* name;
        VideoCodec codec;
        int fps;
        std::int64_t pixels;
        std::int64_t minimum, start, maximum;
    };
    const std::vector<Row> rows{
        {"h264 60 1080p", VideoCodec::h264, 60, 1920 * 1080, 2000000, 12000000, 30000000},
        {"h264 60 small", VideoCodec::h264, 60, 1280 * 720, 2000000, 12000000, 30000000},
        {"hevc 60 1080p", VideoCodec::hevc, 60, 1920 * 1080, 2000000, 20000000, 40000000},
        {"hevc 60 1.5x", VideoCodec::hevc, 60, 3110400, 2000000, 30000000, 60000000},
        {"hevc 60 larger", VideoCodec::hevc, 60, 2732 * 2048, 2000000, 30000000, 60000000},
        {"hevc 120 1080p", VideoCodec::hevc, 120, 1920 * 1080, 2000000, 20000000, 60000000},
        {"hevc 120 3M", VideoCodec::hevc, 120, 3000000, 8000000, 28935185, 60000000},
        {"h264 120 3M", VideoCodec::h264, 120, 3000000, 8000000, 17361111, 45000000},
        {"negative size", VideoCodec::h264, 60, -5, 2000000, 12000000, 30000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate(row.codec, row.fps, row.pixels);
        EXPECT_EQ(rate.minimum(), row.minimum);
        EXPECT_EQ(rate.bitRate(), row.start);
        EXPECT_EQ(rate.maximum(), row.maximum);
        EXPECT_EQ(rate.window(), 2);
        EXPECT_EQ(rate.maximumWindow(), 16);
    }
}

TEST(RateController, MaximumWindowStaysBetweenTheTwoNegotiatedWindows) {
    for (auto [given, expected] : std::vector<std::pair<int, int>>{{0, 16}, {16, 16}, {24, 24}, {32, 32}, {64, 32}}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(RateController(VideoCodec::hevc, 60, RateController::referencePixels, given).maximumWindow(),
                  expected);
    }
}

TEST(RateController, NoDecisionBeforeTheFirstAcknowledgement) {
    RateController rate(VideoCodec::hevc, 60);
    rate.sent(1, 10.0);
    EXPECT_EQ(rate.decide(10.5, 60, 0.01, 1), std::nullopt);
    EXPECT_EQ(rate.window(), 2);
    rate.acknowledged(7, 10.6);  // never sent
    EXPECT_EQ(rate.decide(10.7, 60, 0.01, 1), std::nullopt);
    EXPECT_EQ(rate.window(), 2);
    EXPECT_EQ(rate.roundTrip(), std::nullopt);
    EXPECT_EQ(rate.bitRate(), 20000000);
}

TEST(RateController, AcknowledgementWithinASecondMovesOnlyTheWindow) {
    RateController rate(VideoCodec::hevc, 60);
    Link link{rate};
    EXPECT_EQ(link.ack(10.0, 0.01), 22400000);
    EXPECT_EQ(rate.window(), 2);
    // A much longer round trip needs a wider window at once, but the bit rate waits a second.
    EXPECT_EQ(link.ack(10.1, 0.19), std::nullopt);
    EXPECT_EQ(rate.window(), 13);  // 0.19 s x 60 rounded up, plus one
    EXPECT_EQ(rate.bitRate(), 22400000);
}

TEST(RateController, SteadyRoundTripRaisesTheRateTwelvePercentPerSecondToTheMaximum) {
    RateController rate(VideoCodec::hevc, 60);
    Link link{rate};
    std::vector<std::int64_t> rates;
    std::vector<double> times;
    for (int tick = 0; tick < 60 * 12; ++tick) {
        double now = 100.0 + tick / 60.0;
        if (auto changed = link.ack(now, 0.02)) {
            rates.push_back(*changed);
            times.push_back(now);
        }
    }
    EXPECT_EQ(rates, (std::vector<std::int64_t>{22400000, 25088000, 28098560, 31470387, 35246833, 39476452,
                                                40000000}));
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1.0);
    EXPECT_EQ(rate.bitRate(), rate.maximum());
}

TEST(RateController, RisingRoundTripBacksOffNeverBelowTheMinimum) {
    RateController rate(VideoCodec::h264, 60);
    Link link{rate};
    // One acknowledgement per decision: each judges exactly the round trip given.
    const std::vector<double> roundTrips{0.02, 0.03, 0.045, 0.07, 0.1, 0.15, 0.22, 0.33};
    const std::vector<std::optional<std::int64_t>> expected{13440000, 9408000, 6585600, 4609920,
                                                            3226944,  2258860, 2000000, std::nullopt};
    for (std::size_t i = 0; i < roundTrips.size(); ++i) {
        SCOPED_TRACE(i);
        double now = 50.0 + 1.25 * static_cast<double>(i);
        EXPECT_EQ(link.ack(now, roundTrips[i]), expected[i]);
        if (i > 0) {
            EXPECT_EQ(rate.nextProbe(), now + 8);
            EXPECT_EQ(rate.stableDecisions(), 0);
        }
    }
    EXPECT_EQ(rate.bitRate(), rate.minimum());
}

TEST(RateController, JumpOfLessThanFiveMillisecondsIsNoRise) {
    RateController rate(VideoCodec::h264, 60);
    Link link{rate};
    EXPECT_EQ(link.ack(50.0, 0.02), 13440000);
    // 0.024 is 20 % up but only 4 ms: below the 5 ms floor of the rule, and near the baseline.
    EXPECT_EQ(link.ack(51.25, 0.024), 15052800);
}

TEST(RateController, HighRoundTripCutsThenHoldsThenProbes) {
    RateController rate(VideoCodec::h264, 60);
    Link link{rate};
    double now = 50.0;
    auto step = [&](double roundTrip) {
        now += 1.25;
        return link.ack(now, roundTrip);
    };
    for (auto expected : {13440000, 15052800, 16859136, 18882232, 21148099}) EXPECT_EQ(step(0.01), expected);

    // The jump itself backs off and blocks probing for 8 seconds.
    EXPECT_EQ(step(0.1), 14803669);
    double jumpedAt = now;
    // Still far above the baseline: cut while three or fewer decisions were stable, then hold.
    EXPECT_EQ(step(0.1), 10362568);
    EXPECT_EQ(step(0.1), 7253797);
    EXPECT_EQ(step(0.1), 5077657);
    EXPECT_EQ(rate.stableDecisions(), 3);
    EXPECT_EQ(step(0.1), std::nullopt);
    EXPECT_EQ(rate.stableDecisions(), 4);
    while (now + 1.25 < jumpedAt + 8) EXPECT_EQ(step(0.1), std::nullopt);
    EXPECT_FALSE(rate.probing());

    // Past the block: a probe 25 % up that lasts 3 seconds.
    EXPECT_EQ(step(0.1), 6347071);
    EXPECT_TRUE(rate.probing());
    double probeStart = now;
    EXPECT_EQ(step(0.1), std::nullopt);
    EXPECT_EQ(step(0.1), std::nullopt);
    EXPECT_TRUE(rate.probing());
    EXPECT_EQ(step(0.1), std::nullopt);
    EXPECT_FALSE(rate.probing());
    EXPECT_EQ(rate.nextProbe(), now + 3);
    EXPECT_GE(now, probeStart + 3);
    EXPECT_EQ(rate.bitRate(), 6347071);
}

TEST(RateController, ProbeEndsEarlyWhenTheRoundTripRises) {
    RateController rate(VideoCodec::h264, 60);
    Link link{rate};
    double now = 50.0;
    auto step = [&](double roundTrip) {
        now += 1.25;
        return link.ack(now, roundTrip);
    };
    step(0.01);
    step(0.1);
    while (!rate.probing()) step(0.1);
    std::int64_t probed = rate.bitRate();
    // Each low is less than 8 % above the one before, so none counts as a rise, but the second
    // lies more than 8 % above the low at which the probe began.
    EXPECT_EQ(step(0.106), std::nullopt);
    EXPECT_TRUE(rate.probing());
    EXPECT_EQ(step(0.112), static_cast<std::int64_t>(std::floor(0.7 * static_cast<double>(probed))));
    EXPECT_FALSE(rate.probing());
    EXPECT_EQ(rate.nextProbe(), now + 8);
}

// Acknowledgements `spacing` apart with a round trip of 0.05 s and every tenth 0.25 s, so the
// round-trip target asks for the whole window of 16 while the delivered rate needs far fewer.
void deliver(RateController& rate, Link& link, double from, double until, double spacing) {
    for (double now = from; now < until; now += spacing) {
        double roundTrip = link.next % 10 == 5 ? 0.25 : 0.05;
        link.ack(now, roundTrip, rate.window() - 1);  // the window is always full
    }
}

TEST(RateController, FullWindowDescendsOnlyBelowNinetyFivePercentOfTheFrameRate) {
    struct Row {
        double perSecond;  // acknowledgements in every second
        int window;
        std::optional<int> deliveryWindow;
        std::optional<RateController::DeliveryStep> step;
    };
    const std::vector<Row> rows{
        {57, 16, std::nullopt, std::nullopt},
        {56, 12, 12, RateController::DeliveryStep::descend},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.perSecond);
        RateController rate(VideoCodec::hevc, 60);
        Link link{rate};
        // Spacing chosen so that any second holds exactly that many acknowledgements.
        deliver(rate, link, 100.0, 101.6, 1.0 / (row.perSecond - 0.5));
        EXPECT_EQ(rate.recentRoundTripCount(), static_cast<std::size_t>(row.perSecond));
        EXPECT_EQ(rate.window(), row.window);
        EXPECT_EQ(rate.deliveryWindow(), row.deliveryWindow);
        EXPECT_EQ(rate.deliveryStep(), row.step);
    }
}

TEST(RateController, PauseOfASecondRestartsJudging) {
    RateController rate(VideoCodec::hevc, 60);
    Link link{rate};
    const double spacing = 1.0 / 55.5;
    deliver(rate, link, 100.0, 100.9, spacing);
    // Without the pause a judgement would come at about 101.05 and descend.
    deliver(rate, link, 101.9, 102.8, spacing);
    EXPECT_EQ(rate.window(), 16);
    EXPECT_EQ(rate.deliveryStep(), std::nullopt);
    deliver(rate, link, 102.8, 103.2, spacing);
    EXPECT_EQ(rate.window(), 12);
    EXPECT_EQ(rate.deliveryStep(), RateController::DeliveryStep::descend);
}

TEST(RateController, UnusableEncoderLatencyCountsAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (double latency : {0.0, -1.0, nan, infinity, -infinity}) {
        SCOPED_TRACE(latency);
        RateController rate(VideoCodec::hevc, 60);
        Link link{rate};
        link.ack(10.0, 0.01, std::nullopt, latency);
        link.ack(10.1, 0.055, std::nullopt, latency);
        EXPECT_EQ(rate.window(), 5);  // 0.055 s x 60 rounded up, plus one
    }
    RateController rate(VideoCodec::hevc, 60);
    Link link{rate};
    link.ack(10.0, 0.01, std::nullopt, 0.1);
    link.ack(10.1, 0.055, std::nullopt, 0.1);
    EXPECT_EQ(rate.window(), 11);
}

TEST(RateController, OldSendTimesAreDroppedOnceMoreThan64AreKept) {
    RateController rate(VideoCodec::h264, 60);
    for (std::uint32_t sequence = 0; sequence < 64; ++sequence) rate.sent(sequence, 10.0 + sequence * 0.01);
    EXPECT_EQ(rate.unacknowledged(), 64U);
    rate.sent(64, 15.0);  // 65 entries: those sent 5 s or more before go
    EXPECT_EQ(rate.unacknowledged(), 65U - 1U);
    rate.sent(65, 19.9);
    EXPECT_EQ(rate.unacknowledged(), 2U);  // 64 at 15.0 and 65
    rate.acknowledged(3, 20.7);            // its send time is gone
    EXPECT_EQ(rate.roundTrip(), std::nullopt);
}

TEST(RateController, TimesThatAreNotFiniteAreIgnored) {
    RateController rate(VideoCodec::h264, 60);
    Link link{rate};
    link.ack(10.0, 0.02);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    rate.sent(100, nan);
    rate.acknowledged(100, 10.5);
    rate.sent(101, 10.5);
    rate.acknowledged(101, nan);
    EXPECT_EQ(rate.decide(nan, 60, 0, std::nullopt), std::nullopt);
    EXPECT_NEAR(*rate.roundTrip(), 0.02, 1e-9);
    EXPECT_EQ(rate.unacknowledged(), 1U);
}

}  // namespace
}  // namespace kavri
