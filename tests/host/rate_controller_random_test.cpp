/*
 * Runs the rate controller against a simulated link with random delays, losses and pauses, and
 * checks its limits after each decision. Each tick first delivers the acknowledgements that are
 * due, then may send one frame if the window has room. All randomness comes from a seeded
 * generator, and time is a simulated clock, so 90 seconds of streaming need no waiting. The runs
 * share one record of the states they reached, which is checked at the end so that a controller
 * stuck in one state cannot pass.
 */
#include "KavriMac/host/rate_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <queue>
#include <random>
#include <set>
#include <string>

namespace kavri {
namespace {

struct Config {
    VideoCodec codec;
    int fps;
    std::int64_t pixels;
    int maximumWindow;
};

// A missing value is fine, since the controller may not have measured anything yet; zero is
// allowed too.
void expectFinite(const std::optional<double>& value, const char* name) {
    if (!value) return;
    EXPECT_TRUE(std::isfinite(*value) && *value >= 0) << name << " = " << *value;
}

// A made-up link: the round trip wanders between 2 ms and 400 ms with jitter, some frames are
// late by a retransmission, a few are never acknowledged, and now and then the stream pauses.
// What the runs reached, to show they explore the controller rather than idle in one state.
struct Reached {
    std::set<int> steps;
    bool minimumRate = false;
    bool maximumRate = false;
    bool fullWindow = false;
    bool smallestWindow = false;
};

// Simulates one stream and adds what it reached to the shared record. A failed ASSERT only leaves
// the function or lambda it stands in, so both this function and its caller test for fatal
// failures to stop early.
void runLink(const Config& config, std::uint64_t seed, double seconds, Reached& reached) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    RateController rate(config.codec, config.fps, config.pixels, config.maximumWindow);

    struct Arrival {
        double at;
        std::uint32_t sequence;
        bool operator>(const Arrival& other) const { return at > other.at; }
    };
    // The greater-than comparison puts the earliest arrival on top. Frames can arrive out of
    // sequence, because a late one may be overtaken by those sent after it.
    std::priority_queue<Arrival, std::vector<Arrival>, std::greater<>> arrivals;
    std::set<std::uint32_t> inFlight;
    std::uint32_t nextSequence = 0;
    double base = 0.03;
    double pauseUntil = 0;
    const double interval = 1.0 / config.fps;
    const double start = 5000.0 + unit(random) * 1000;

    auto check = [&](double now) {
        ASSERT_GE(rate.window(), 2) << "at " << now;
        ASSERT_LE(rate.window(), rate.maximumWindow()) << "at " << now;
        ASSERT_GE(rate.bitRate(), rate.minimum()) << "at " << now;
        ASSERT_LE(rate.bitRate(), rate.maximum()) << "at " << now;
        expectFinite(rate.roundTrip(), "roundTrip");
        expectFinite(rate.baseline(), "baseline");
        expectFinite(rate.anchor(), "anchor");
        if (auto cap = rate.deliveryWindow()) {
            ASSERT_GE(*cap, 2);
        }
        if (auto step = rate.deliveryStep()) reached.steps.insert(static_cast<int>(*step));
        // The flags are only ever set, so one visit in any run is enough.
        reached.minimumRate |= rate.bitRate() == rate.minimum();
        reached.maximumRate |= rate.bitRate() == rate.maximum();
        reached.fullWindow |= rate.window() == rate.maximumWindow();
        reached.smallestWindow |= rate.window() == 2;
    };

    for (double now = start; now < start + seconds; now += interval) {
        // Acknowledgements that arrived by this tick, in arrival order.
        while (!arrivals.empty() && arrivals.top().at <= now) {
            // Copied because pop destroys the element that top refers to.
            Arrival arrival = arrivals.top();
            arrivals.pop();
            inFlight.erase(arrival.sequence);
            rate.acknowledged(arrival.sequence, arrival.at);
            double latency = 0.002 + unit(random) * 0.03;
            double odd = unit(random);
            // About 3 % of the latencies are unusable or absurd: 1 % NaN, 1 % negative, 0.5 %
            // infinite and 0.5 % huge. The limits must hold for these as well.
            if (odd < 0.01) latency = std::numeric_limits<double>::quiet_NaN();
            else if (odd < 0.02) latency = -0.5;
            else if (odd < 0.025) latency = std::numeric_limits<double>::infinity();
            else if (odd < 0.03) latency = 1e300;
            std::optional<int> outstanding;
            // The count of outstanding frames is optional, so about 30 % of the decisions go
            // without it.
            if (unit(random) < 0.7) outstanding = static_cast<int>(inFlight.size());
            // Uses the arrival time, not the tick. Arrivals lie after the previous tick and no
            // later than this one, so the controller's clock never runs backwards.
            auto changed = rate.decide(arrival.at, config.fps, latency, outstanding);
            if (changed) {
                // A returned rate must be the one already in force.
                ASSERT_EQ(*changed, rate.bitRate());
            }
            check(arrival.at);
            if (testing::Test::HasFatalFailure()) return;
        }

        // Each tick changes the base by at most about 5 % either way, so the round trip drifts
        // instead of jumping.
        base = std::clamp(base * std::exp((unit(random) - 0.5) * 0.1), 0.002, 0.4);
        // A pause lasts 1 to 3 seconds. At 60 ticks a second, 90 seconds have 5400 ticks, which
        // gives about 2.7 pauses a run.
        if (unit(random) < 0.0005) pauseUntil = now + 1.0 + unit(random) * 2.0;
        if (now < pauseUntil) continue;
        // The window is full, so this tick sends nothing, as a real sender would have to wait.
        if (static_cast<int>(inFlight.size()) >= std::min(rate.window(), rate.maximumWindow())) continue;

        std::uint32_t sequence = nextSequence++;
        rate.sent(sequence, now);
        inFlight.insert(sequence);
        double roundTrip = base * (1.0 + unit(random) * 0.5);
        double fate = unit(random);
        if (fate < 0.002) {
            // Only the test forgets the frame; the controller was told it was sent and never hears
            // of it again.
            inFlight.erase(sequence);  // lost for good; the pipeline would count it as stalled
            continue;
        }
        // About 2.8 % of the frames take 0.2 to 1 second longer.
        if (fate < 0.03) roundTrip += 0.2 + unit(random) * 0.8;
        arrivals.push({now + roundTrip, sequence});
    }
    // Lost frames stay unacknowledged, yet the controller's record of them must remain bounded: at
    // most 97 entries for a window of 32.
    EXPECT_LE(rate.unacknowledged(), 64U + static_cast<std::size_t>(rate.maximumWindow()) + 1U);
}

TEST(RateControllerRandomRun, InvariantsHoldOnEveryStep) {
    const std::vector<Config> configs{
        {VideoCodec::h264, 60, 1920 * 1080, 16},  {VideoCodec::hevc, 60, 1920 * 1080, 32},
        {VideoCodec::hevc, 60, 2732 * 2048, 16},  {VideoCodec::hevc, 120, 3000000, 32},
        {VideoCodec::h264, 120, 1280 * 720, 16},  {VideoCodec::hevc, 30, 1920 * 1080, 32},
        {VideoCodec::h264, 1, 640 * 480, 16},     {VideoCodec::hevc, 240, 2388 * 1668, 32},
    };
    std::uint64_t seed = 20240601;
    Reached reached;
    for (const auto& config : configs) {
        for (int run = 0; run < 2; ++run) {
            // Each of the 16 runs gets its own seed, and the trace names it so that a failing run
            // can be repeated.
            ++seed;
            SCOPED_TRACE(std::string(toString(config.codec)) + " fps " + std::to_string(config.fps) + " window " +
                         std::to_string(config.maximumWindow) + " seed " + std::to_string(seed));
            runLink(config, seed, 90.0, reached);
            if (HasFatalFailure()) return;
        }
    }
    // All four delivery steps must have occurred: descend, settle, probe up and probe down.
    EXPECT_EQ(reached.steps.size(), 4U);
    EXPECT_TRUE(reached.minimumRate);
    EXPECT_TRUE(reached.maximumRate);
    EXPECT_TRUE(reached.fullWindow);
    EXPECT_TRUE(reached.smallestWindow);
}

}  // namespace
}  // namespace kavri
