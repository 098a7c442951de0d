#pragma once

#include "KavriMac/wire/video_frame_window.hpp"
#include "KavriMac/wire/wire_header.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

namespace kavri {

// Turns send times and acknowledgements of video frames into a smoothed round trip, a slowly
// rising round-trip baseline, a frame window (frames that may be unacknowledged) and a target
// bit rate. A plain value owned by one pipeline; times are monotonic uptime seconds passed in.
class RateController {
public:
    enum class DeliveryStep { descend, settle, probeUp, probeDown };

    struct Delivery {
        int window = 0;
        double delivered = 0;
    };

    static constexpr std::int64_t referencePixels = 2073600;  // 1920 x 1080

    // `maximumWindow` is the negotiated window, kept within the legacy and the maximum window.
    RateController(VideoCodec codec, int fps, std::int64_t pixelCount = referencePixels,
                   int maximumWindow = static_cast<int>(VideoFrameWindow::legacy));

    void sent(std::uint32_t sequence, double at);
    void acknowledged(std::uint32_t sequence, double at);
    // Updates the window; returns the new bit rate, or none when it stays. `outstanding` none
    // stands for the frames sent and not yet acknowledged here.
    std::optional<std::int64_t> decide(double at, int fps, double encoderLatency,
                                       std::optional<int> outstanding = std::nullopt);

    std::int64_t minimum() const { return minimum_; }
    std::int64_t maximum() const { return maximum_; }
    int maximumWindow() const { return maximumWindow_; }
    std::int64_t bitRate() const { return bitRate_; }
    int window() const { return window_; }
    std::optional<double> roundTrip() const { return roundTrip_; }
    std::optional<double> baseline() const { return baseline_; }
    std::optional<double> anchor() const { return anchor_; }
    std::size_t unacknowledged() const { return sentAt_.size(); }
    std::size_t recentRoundTripCount() const { return recentRoundTrips_.size(); }
    int stableDecisions() const { return stableDecisions_; }
    double nextProbe() const { return nextProbe_; }
    bool probing() const { return probeFloor_.has_value(); }
    std::optional<int> deliveryWindow() const { return deliveryWindow_; }
    std::optional<DeliveryStep> deliveryStep() const { return deliveryStep_; }

private:
    struct RoundTrip {
        double time;
        double seconds;
    };

    void dropOldRoundTrips(double now);
    int decideWindow(double now, int fps, double latency, std::optional<int> outstanding);
    std::optional<std::int64_t> decideBitRate(double now);
    void backOff(double now);

    std::int64_t minimum_;
    std::int64_t maximum_;
    int maximumWindow_;
    std::int64_t bitRate_;
    int window_ = 2;
    std::optional<double> roundTrip_;
    std::optional<double> baseline_;
    std::optional<double> baselineAt_;
    std::optional<double> anchor_;
    std::unordered_map<std::uint32_t, double> sentAt_;
    std::deque<RoundTrip> recentRoundTrips_;
    std::optional<double> lastDecision_;
    std::optional<double> previousLow_;
    int stableDecisions_ = 0;
    double nextProbe_ = 0;
    std::optional<double> probeFloor_;
    double probeUntil_ = 0;
    std::optional<double> windowLow_;
    std::optional<int> deliveryWindow_;
    std::optional<DeliveryStep> deliveryStep_;
    bool deliveryProbeUp_ = true;
    Delivery deliveryPrevious_;
    std::optional<double> deliveryJudgeFrom_;
    std::optional<double> deliveryLastAck_;
    int deliveryAcks_ = 0;
    int deliveryFullAcks_ = 0;
    Delivery deliveryKnee_;
    double deliveryDownWait_ = 0;
    double deliveryNextDown_ = 0;
};

}  // namespace kavri
