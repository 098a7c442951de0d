#include "KavriMac/host/rate_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kavri {
namespace {

using Step = RateController::DeliveryStep;

std::string name(std::optional<Step> step) {
    if (!step) return "-";
    switch (*step) {
        case Step::descend: return "descend";
        case Step::settle: return "settle";
        case Step::probeUp: return "up";
        case Step::probeDown: return "down";
    }
    return "?";
}

// One change of the window, the delivery cap or the delivery step: when, to what.
struct Change {
    double at;
    int window;
    std::optional<int> cap;
    std::string step;
};

// A link that always has the window full and acknowledges at the rate its `delivery` gives for
// the window in force (each second holds exactly that many), every frame with the same round trip; the controller sees it the way the
// pipeline feeds it. Returns every change of window or step.
std::vector<Change> run(RateController& rate, const std::function<int(int window, double now)>& delivery,
                        double from, double until, double roundTrip, int fps = 60, double latency = 0) {
    std::vector<Change> changes;
    std::uint32_t sequence = 0;
    int window = rate.window();
    std::optional<int> cap = rate.deliveryWindow();
    std::optional<Step> step = rate.deliveryStep();
    for (double now = from; now < until; now += 1.0 / (delivery(rate.window(), now) - 0.5)) {
        rate.sent(sequence, now - roundTrip);
        rate.acknowledged(sequence, now);
        ++sequence;
        rate.decide(now, fps, latency, rate.window() - 1);
        if (rate.window() != window || rate.deliveryWindow() != cap || rate.deliveryStep() != step) {
            window = rate.window();
            cap = rate.deliveryWindow();
            step = rate.deliveryStep();
            changes.push_back({now, window, cap, name(step)});
        }
    }
    return changes;
}

// The changes as "time window/cap step" entries; expectations may wrap lines.
std::string text(const std::vector<Change>& changes) {
    std::string out;
    for (const auto& change : changes) {
        char entry[48];
        std::snprintf(entry, sizeof entry, "%s%.2f %d/%s %s", out.empty() ? "" : " ", change.at, change.window,
                      change.cap ? std::to_string(*change.cap).c_str() : "-", change.step.c_str());
        out += entry;
    }
    return out;
}

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

RateController controller() { return RateController(VideoCodec::hevc, 60, RateController::referencePixels, 32); }

// Below 14 frames in flight the link carries 3 fewer frames a second per frame taken away; from
// 14 on it carries 32 a second, well under the 57 that would keep the window whole.
int knee(int window) { return window >= 14 ? 32 : 32 - 3 * (14 - window); }

TEST(RateControllerDelivery, FindsTheKneeAndBacksOffDoublingUpToThirtySeconds) {
    auto rate = controller();
    // Judging starts one round trip after the first acknowledgement and lasts a second. With 32
    // of 60 frames a second delivered the window descends a quarter (15 to 11); that step costs
    // delivery, so it goes back and probes: up finds nothing past the round-trip target, down
    // keeps delivery at 14 and loses it at 13, the knee. Every later try below the knee fails
    // too, and the wait before the next one doubles from 4 s and stops at 30 s.
    auto changes = run(rate, [](int window, double) { return knee(window); }, 100, 240, 0.22);
    EXPECT_EQ(text(changes), oneLine(R"(100.00 15/- - 101.24 11/11 descend 102.48 15/15 settle 103.72 15/16 up 104.74 15/15 settle
105.75 14/14 down 106.99 13/13 down 108.22 14/14 settle 109.46 15/15 up 110.69 14/14 settle
111.93 15/15 up 113.17 14/14 settle 114.41 13/13 down 115.64 14/14 settle 116.88 15/15 up
118.11 14/14 settle 119.35 15/15 up 120.59 14/14 settle 121.83 15/15 up 123.07 14/14 settle
124.30 13/13 down 125.53 14/14 settle 126.77 15/15 up 128.01 14/14 settle 129.25 15/15 up
130.48 14/14 settle 131.72 15/15 up 132.96 14/14 settle 134.20 15/15 up 135.44 14/14 settle
136.67 15/15 up 137.91 14/14 settle 139.15 15/15 up 140.39 14/14 settle 141.63 13/13 down
142.86 14/14 settle 144.09 15/15 up 145.33 14/14 settle 146.57 15/15 up 147.81 14/14 settle
149.05 15/15 up 150.28 14/14 settle 151.52 15/15 up 152.76 14/14 settle 154.00 15/15 up
155.24 14/14 settle 156.47 15/15 up 157.71 14/14 settle 158.95 15/15 up 160.19 14/14 settle
161.43 15/15 up 162.66 14/14 settle 163.90 15/15 up 165.14 14/14 settle 166.38 15/15 up
167.62 14/14 settle 168.86 15/15 up 170.09 14/14 settle 171.33 15/15 up 172.57 14/14 settle
173.81 13/13 down 175.04 14/14 settle 176.27 15/15 up 177.51 14/14 settle 178.75 15/15 up
179.99 14/14 settle 181.23 15/15 up 182.46 14/14 settle 183.70 15/15 up 184.94 14/14 settle
186.18 15/15 up 187.42 14/14 settle 188.65 15/15 up 189.89 14/14 settle 191.13 15/15 up
192.37 14/14 settle 193.61 15/15 up 194.85 14/14 settle 196.08 15/15 up 197.32 14/14 settle
198.56 15/15 up 199.80 14/14 settle 201.04 15/15 up 202.27 14/14 settle 203.51 15/15 up
204.75 14/14 settle 205.99 13/13 down 207.22 14/14 settle 208.45 15/15 up 209.69 14/14 settle
210.93 15/15 up 212.17 14/14 settle 213.41 15/15 up 214.64 14/14 settle 215.88 15/15 up
217.12 14/14 settle 218.36 15/15 up 219.60 14/14 settle 220.84 15/15 up 222.07 14/14 settle
223.31 15/15 up 224.55 14/14 settle 225.79 15/15 up 227.03 14/14 settle 228.26 15/15 up
229.50 14/14 settle 230.74 15/15 up 231.98 14/14 settle 233.22 15/15 up 234.45 14/14 settle
235.69 15/15 up 236.93 14/14 settle 238.17 13/13 down 239.40 14/14 settle)"));
}

TEST(RateControllerDelivery, KneeWhoseDeliveryMovesIsTriedAgainAtOnce) {
    auto rate = controller();
    // From 112 s the knee carries 33 instead of 32 a second: more than 3 % off what was seen there,
    // so the back-off is forgotten and probing down comes back at once.
    auto changes = run(rate, [](int window, double now) { return window >= 14 && now >= 112 ? 33 : knee(window); }, 100, 130, 0.29);
    EXPECT_EQ(text(changes), oneLine(R"(100.00 19/- - 101.30 14/14 descend 102.60 10/10 settle 103.94 11/11 up 105.27 12/12 up
106.56 13/13 up 107.86 14/14 up 109.16 15/15 up 110.47 14/14 settle 111.77 13/13 down
113.07 14/14 settle 114.36 15/15 up 115.65 14/14 settle 116.94 13/13 down 118.24 14/14 settle
119.53 15/15 up 120.82 14/14 settle 122.12 15/15 up 123.41 14/14 settle 124.70 13/13 down
126.00 14/14 settle 127.29 15/15 up 128.58 14/14 settle 129.88 15/15 up)"));
}

TEST(RateControllerDelivery, LinkThatRecoversIsProbedUpToTheTarget) {
    auto rate = controller();
    // From 110 s every extra frame in flight carries 3 more a second, up to 57 (95 % of 60): the
    // window climbs step by step to the round-trip target of 19.
    auto changes = run(rate, [](int window, double now) { return now >= 110 ? std::min(57, 3 * window) : knee(window); }, 100, 130, 0.29);
    EXPECT_EQ(text(changes), oneLine(R"(100.00 19/- - 101.30 14/14 descend 102.60 10/10 settle 103.94 11/11 up 105.27 12/12 up
106.56 13/13 up 107.86 14/14 up 109.16 15/15 up 110.47 16/16 up 111.78 17/17 up 113.08 18/18 up
114.39 19/19 up 115.68 19/- up 116.69 19/- settle 117.70 18/18 down 119.01 19/19 settle
120.30 19/- up 121.31 19/- settle 122.32 19/- up 123.33 19/- settle 124.34 18/18 down
125.64 19/19 settle 126.94 19/- up 127.95 19/- settle 128.95 19/- up 129.96 19/- settle)"));
}

TEST(RateControllerDelivery, KneeThatFallsIsFollowedDown) {
    auto rate = controller();
    // From 115 s the link carries its 32 a second from 12 frames in flight on: probing down from
    // 14 keeps delivery within 3 %, so it goes on one frame at a time to the new knee.
    auto changes = run(rate, [](int window, double now) { return now >= 115 ? knee(window + 2) : knee(window); }, 100, 150, 0.29);
    EXPECT_EQ(text(changes), oneLine(R"(100.00 19/- - 101.30 14/14 descend 102.60 10/10 settle 103.94 11/11 up 105.27 12/12 up
106.56 13/13 up 107.86 14/14 up 109.16 15/15 up 110.47 14/14 settle 111.77 13/13 down
113.07 14/14 settle 114.37 15/15 up 115.67 14/14 settle 116.97 15/15 up 118.27 14/14 settle
119.57 13/13 down 120.87 12/12 down 122.18 11/11 down 123.47 12/12 settle 124.78 13/13 up
126.08 12/12 settle 127.38 13/13 up 128.68 12/12 settle 129.98 11/11 down 131.28 12/12 settle
132.58 13/13 up 133.88 12/12 settle 135.19 13/13 up 136.49 12/12 settle 137.79 13/13 up
139.09 12/12 settle 140.39 11/11 down 141.69 12/12 settle 142.99 13/13 up 144.29 12/12 settle
145.59 13/13 up 146.90 12/12 settle 148.20 13/13 up 149.50 12/12 settle)"));
}

}  // namespace
}  // namespace kavri
