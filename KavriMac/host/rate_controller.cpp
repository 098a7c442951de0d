/*
 * Turns send and acknowledgement times into two limits: how many frames may be in flight, and how
 * many bits per second to encode. Matching an acknowledgement to its send updates the smoothed,
 * lowest and baseline round trips, and decide reads them, first for the window and then for the
 * bit rate. Until one acknowledgement has matched, it decides nothing. The window follows the peak
 * round trip on each call, under a cap that is searched for in periods of at least a second. The
 * bit rate is reconsidered at most once a second.
 */
#include "KavriMac/host/rate_controller.hpp"

#include <algorithm>
#include <cmath>

namespace kavri {
namespace {

constexpr std::size_t maximumRecentRoundTrips = 256;
constexpr std::size_t sentPruneThreshold = 64;
constexpr double sentLifetime = 5.0;

std::int64_t scaled(double factor, std::int64_t value) {
    return static_cast<std::int64_t>(std::floor(factor * static_cast<double>(value)));
}

}  // namespace

// Larger pictures start higher: 2560 x 1440 is 1.78 times the reference, clamped to 1.5, so HEVC
// starts at 30000000 with a maximum of 60000000. From 120 fps the maximum takes the full 1.5 at
// any size, while the start still follows the size.
RateController::RateController(VideoCodec codec, int fps, std::int64_t pixelCount, int maximumWindow) {
    double scale = std::clamp(static_cast<double>(std::max<std::int64_t>(pixelCount, 0)) / referencePixels, 1.0, 1.5);
    double peakScale = fps >= 120 ? 1.5 : scale;
    bool hevc = codec == VideoCodec::hevc;
    minimum_ = fps >= 120 && pixelCount >= 3000000 ? 8000000 : 2000000;
    maximum_ = static_cast<std::int64_t>(peakScale * (hevc ? 40000000.0 : 30000000.0));
    bitRate_ = static_cast<std::int64_t>(scale * (hevc ? 20000000.0 : 12000000.0));
    maximumWindow_ = std::clamp(maximumWindow, static_cast<int>(VideoFrameWindow::legacy),
                                static_cast<int>(VideoFrameWindow::maximum));
}

void RateController::sent(std::uint32_t sequence, double at) {
    // A time that is not finite would poison every smoothed value from here on.
    if (!std::isfinite(at)) return;
    sentAt_[sequence] = at;
    // Frames that are never acknowledged would otherwise pile up and count as in flight for good.
    // The scan runs only above the threshold, which keeps ordinary sends cheap.
    if (sentAt_.size() > sentPruneThreshold) {
        std::erase_if(sentAt_, [&](const auto& entry) { return at - entry.second >= sentLifetime; });
    }
}

void RateController::dropOldRoundTrips(double now) {
    // Entries are appended at monotonic clock times, so the old ones are at the front.
    while (!recentRoundTrips_.empty() && now - recentRoundTrips_.front().time >= 1.0) recentRoundTrips_.pop_front();
}

void RateController::acknowledged(std::uint32_t sequence, double at) {
    if (!std::isfinite(at)) return;
    auto found = sentAt_.find(sequence);
    // A repeated, unknown or pruned sequence gives no sample, so each send is measured at most
    // once.
    if (found == sentAt_.end()) return;
    double sentTime = found->second;
    sentAt_.erase(found);

    dropOldRoundTrips(at);
    double rtt = std::max(0.0, at - sentTime);
    recentRoundTrips_.push_back({at, rtt});
    while (recentRoundTrips_.size() > maximumRecentRoundTrips) recentRoundTrips_.pop_front();

    // One sample moves the average by a fifth: 0.020 s followed by 0.040 s gives 0.024 s.
    roundTrip_ = roundTrip_ ? 0.8 * *roundTrip_ + 0.2 * rtt : rtt;
    windowLow_ = windowLow_ ? std::min(*windowLow_, rtt) : rtt;

    // Capped at one second, so a long silence cannot let the slowly rising floors below drift far
    // in one step.
    double dt = baselineAt_ ? std::clamp(at - *baselineAt_, 0.0, 1.0) : 0.0;
    baselineAt_ = at;
    // The anchor takes a new low at once but climbs only 0.25 % a second, so lasting congestion
    // hardly moves it. It bounds the faster baseline.
    anchor_ = anchor_ ? std::min(*anchor_ * (1 + 0.0025 * dt), rtt) : rtt;
    double ceiling = std::max(2.5 * *anchor_ + 0.01, *anchor_ + 0.04);
    // The baseline rises by 2 % plus 0.5 ms a second, so 0.020 s becomes at most 0.0209 s after
    // one second. It never exceeds the latest sample or the ceiling; for an anchor of 0.020 s that
    // ceiling is 0.060 s.
    double candidate = baseline_ ? *baseline_ + dt * (0.02 * *baseline_ + 0.0005) : rtt;
    baseline_ = std::min({candidate, ceiling, rtt});
}

std::optional<std::int64_t> RateController::decide(double at, int fps, double encoderLatency,
                                                   std::optional<int> outstanding) {
    // decideWindow dereferences roundTrip_, so this check has to come first.
    if (!roundTrip_ || !std::isfinite(at)) return std::nullopt;
    double latency = std::isfinite(encoderLatency) && encoderLatency > 0 ? encoderLatency : 0.0;
    window_ = decideWindow(at, fps, latency, outstanding);
    return decideBitRate(at);
}

int RateController::decideWindow(double now, int fps, double latency, std::optional<int> outstanding) {
    deliveryAcks_ += 1;
    long long inFlight = outstanding ? *outstanding : static_cast<long long>(sentAt_.size());
    // One is added for the frame just acknowledged, so a window that was full until then counts as
    // full.
    if (inFlight + 1 >= window_) deliveryFullAcks_ += 1;

    dropOldRoundTrips(now);
    double f = std::max(fps, 1);

    double peak = *roundTrip_;
    for (const auto& entry : recentRoundTrips_) peak = std::max(peak, entry.seconds);
    // Frames produced during the encoder latency plus the worst recent round trip. With 0.010 s,
    // 0.030 s and 60 fps, x is 2.4 and the target is 3 + 1 = 4. Handling large or non-finite x
    // first also keeps the cast to int in range.
    double x = (latency + peak) * f;
    int target;
    if (!std::isfinite(x) || x >= maximumWindow_ - 1) {
        target = maximumWindow_;
    } else {
        target = std::max(static_cast<int>(std::ceil(std::max(x, 0.0))) + 1, 2);
    }

    // A pause of a second restarts judging.
    if (deliveryLastAck_ && now - *deliveryLastAck_ >= 1) deliveryJudgeFrom_.reset();
    deliveryLastAck_ = now;

    int cap = deliveryWindow_ ? std::min(*deliveryWindow_, target) : target;

    if (!deliveryJudgeFrom_) {
        // Judging starts a round trip later, when the frames sent under the earlier window have
        // mostly been acknowledged.
        deliveryJudgeFrom_ = now + *roundTrip_;
        deliveryAcks_ = 0;
        deliveryFullAcks_ = 0;
        return cap;
    }
    if (now < *deliveryJudgeFrom_ + 1) return cap;

    // Judgement of the period that just ended.
    double delivered = static_cast<double>(recentRoundTrips_.size());
    int acks = deliveryAcks_;
    int full = deliveryFullAcks_;
    deliveryAcks_ = 0;
    deliveryFullAcks_ = 0;
    // Frames that must be in flight to carry the measured delivery with no queue: 60 a second at
    // 60 fps, latency 0.010 s and anchor 0.020 s give 2.8, so 3. The search steps down no further
    // than this need.
    double carried = std::ceil(delivered * (1 / f + latency + anchor_.value_or(0)));
    int need = static_cast<int>(std::max(2.0, std::min(carried, static_cast<double>(maximumWindow_))));
    double floor = 0.95 * f;
    // The window counts as the limit only when more than half of the counted calls found it full.
    // Otherwise delivery says nothing about the window, and a running search just settles.
    bool limited = acks < 2 * full;
    Delivery previous = deliveryPrevious_;

    std::optional<int> moved;
    if (!limited) {
        if (deliveryStep_) deliveryStep_ = DeliveryStep::settle;
    } else if (!deliveryStep_) {
        if (delivered < floor) {
            // The search begins only when delivery is under 95 % of the frame rate, with a cut of
            // a quarter: a cap of 8 becomes 6, unless the need is higher.
            int w = std::max(3 * cap / 4, need);
            if (w < cap) {
                deliveryStep_ = DeliveryStep::descend;
                moved = w;
            }
        }
    } else {
        switch (*deliveryStep_) {
            case DeliveryStep::descend:
                if (delivered < previous.delivered * 0.97) {
                    // The last step down cost delivery.
                    deliveryStep_ = DeliveryStep::settle;
                    deliveryProbeUp_ = true;
                    moved = previous.window;
                } else {
                    int w = 3 * cap / 4;
                    if (need >= w) deliveryStep_ = DeliveryStep::settle;
                    moved = std::min(std::max(w, need), cap);
                }
                break;
            case DeliveryStep::settle:
                // Delivery at the knee window has moved by more than 3 %, so the remembered
                // failure is out of date and probing down need not wait.
                if (cap == deliveryKnee_.window &&
                    std::abs(delivered - deliveryKnee_.delivered) > 0.03 * deliveryKnee_.delivered) {
                    deliveryDownWait_ = 0;
                }
                // Settling lasts one period and then picks the next probe: up when flagged or when
                // the need forbids going lower, also up while the wait after a failed step down
                // runs, otherwise down.
                if (deliveryProbeUp_ || cap - 1 < need) {
                    deliveryProbeUp_ = true;
                    deliveryStep_ = DeliveryStep::probeUp;
                    moved = cap + 1;
                } else if (deliveryDownWait_ == 0) {
                    deliveryProbeUp_ = false;
                    deliveryStep_ = DeliveryStep::probeDown;
                    moved = cap - 1;
                } else if (deliveryNextDown_ > now) {
                    deliveryProbeUp_ = true;
                    deliveryStep_ = DeliveryStep::probeUp;
                    moved = cap + 1;
                } else {
                    deliveryProbeUp_ = false;
                    deliveryStep_ = DeliveryStep::probeDown;
                    moved = cap - 1;
                }
                break;
            case DeliveryStep::probeUp:
                // A wider window must earn at least 3 % more delivery to be kept; otherwise the
                // previous one returns and the next probe goes down.
                if (delivered >= previous.delivered * 1.03) {
                    deliveryDownWait_ = 0;
                    moved = cap + 1;
                } else {
                    deliveryStep_ = DeliveryStep::settle;
                    deliveryProbeUp_ = false;
                    moved = previous.window;
                }
                break;
            case DeliveryStep::probeDown:
                // A narrower window is kept while it costs no more than 3 % of delivery, since
                // fewer frames in flight mean less queueing.
                if (delivered >= previous.delivered * 0.97) {
                    deliveryDownWait_ = 0;
                    if (cap - 1 >= need) {
                        moved = cap - 1;
                    } else {
                        deliveryStep_ = DeliveryStep::settle;
                        deliveryProbeUp_ = true;
                        moved = cap;
                    }
                } else {
                    // Probing down hurt: remember the knee and wait longer before the next try.
                    deliveryStep_ = DeliveryStep::settle;
                    deliveryProbeUp_ = true;
                    deliveryKnee_ = previous;
                    // Repeated failures wait 4, 8, 16 and then 30 seconds.
                    deliveryDownWait_ = std::min(std::max(2 * deliveryDownWait_, 4.0), 30.0);
                    deliveryNextDown_ = now + deliveryDownWait_;
                    moved = previous.window;
                }
                break;
        }
    }

    deliveryPrevious_ = Delivery{cap, delivered};
    int next;
    if (moved) {
        // A move below the target becomes the cap. At or above the target the cap is lifted,
        // unless it already has this value or delivery is still under the floor.
        next = *moved;
        if (next < target) {
            deliveryWindow_ = next;
        } else if (deliveryWindow_ == next) {
            // stays capped where it is
        } else if (delivered < floor) {
            deliveryWindow_ = next;
        } else {
            deliveryWindow_.reset();
            next = target;
        }
    } else if (!deliveryWindow_) {
        deliveryStep_.reset();
        next = target;
    } else {
        next = *deliveryWindow_;
    }

    next = std::min(next, target);
    // After a change the next period starts a round trip later, so that it measures the new
    // window; without a change it starts at once.
    deliveryJudgeFrom_ = next != cap ? now + *roundTrip_ : now;
    return next;
}

// Cuts the rate by 30 %, ends a running probe and forbids the next one for 8 seconds.
void RateController::backOff(double now) {
    bitRate_ = std::max(minimum_, scaled(0.7, bitRate_));
    probeFloor_.reset();
    nextProbe_ = now + 8;
    stableDecisions_ = 0;
}

std::optional<std::int64_t> RateController::decideBitRate(double now) {
    if (!baseline_ || !windowLow_) return std::nullopt;
    if (lastDecision_ && now - *lastDecision_ < 1) return std::nullopt;
    lastDecision_ = now;
    double low = *windowLow_;
    // Each decision uses the lowest round trip since the one before, which ignores single spikes.
    // With no acknowledgement since then there is no low, and the method returns early.
    windowLow_.reset();
    std::int64_t old = bitRate_;

    bool backedOff = false;
    if (previousLow_) {
        double p = *previousLow_;
        double tolerance = std::clamp(0.03 * p, 0.005, 0.01);
        stableDecisions_ = std::abs(low - p) <= tolerance ? stableDecisions_ + 1 : 0;
        // A low of 0.050 s must grow past 0.055 s to count as rising; from 0.0625 s up the 8 %
        // share sets the margin.
        bool rising = low > p + std::max(0.08 * p, 0.005);
        previousLow_ = low;
        if (rising) {
            backOff(now);
            backedOff = true;
        }
    } else {
        stableDecisions_ = 0;
        previousLow_ = low;
    }

    if (!backedOff) {
        if (probeFloor_) {
            // A probe fails when the round trip climbs above its level at the start. If it lasts 3
            // seconds without that, the higher rate stays.
            if (low > *probeFloor_ + std::max(0.08 * *probeFloor_, 0.005)) {
                backOff(now);
            } else if (probeUntil_ <= now) {
                probeFloor_.reset();
                nextProbe_ = now + 3;
            }
        } else if (low <= 1.8 * *baseline_ + 0.01) {
            // With a baseline of 0.020 s the rate grows by 12 % below 0.031 s and holds up to
            // 0.046 s. Above that a queue is likely.
            if (low < 1.3 * *baseline_ + 0.005) bitRate_ = std::min(maximum_, scaled(1.12, bitRate_));
        } else if (stableDecisions_ <= 3) {
            // A high round trip is first met with cuts. Once it has stayed steady for more than
            // four decisions, a 25 % raise tests whether it comes from the path rather than from
            // the bit rate.
            bitRate_ = std::max(minimum_, scaled(0.7, bitRate_));
        } else if (stableDecisions_ > 4 && nextProbe_ <= now) {
            bitRate_ = std::min(maximum_, scaled(1.25, bitRate_));
            probeFloor_ = low;
            probeUntil_ = now + 3;
        }
    }
    return bitRate_ != old ? std::optional(bitRate_) : std::nullopt;
}

}  // namespace kavri
