#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavri {

// What the video stream counts and last saw of its captures, kept by the stream and reported
// whole.
struct HostVideoCounters {
    std::int64_t captureArrivals = 0;
    std::int64_t frameLimitDropped = 0;  // reserved, always 0
    std::int64_t inFlightDropped = 0;    // reserved, always 0
    std::int64_t submitted = 0;
    std::int64_t capturedSubmissions = 0;
    std::int64_t repeatedSubmissions = 0;
    std::int64_t coalescedCaptures = 0;
    std::int64_t blockedCadenceTicks = 0;
    std::int64_t encodedCompletions = 0;
    std::optional<double> latestSourcePTSInterval;
    std::optional<double> minimumSourcePTSInterval;
    std::optional<double> maximumSourcePTSInterval;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> colorTransferFunction;
    std::optional<std::string> yCbCrMatrix;
    std::optional<std::string> colorSpaceName;
    std::optional<std::int64_t> capturedWidth;
    std::optional<std::int64_t> capturedHeight;

    bool operator==(const HostVideoCounters&) const = default;
};

// Video stream snapshot of the primary device: its counters and the rate control in force.
struct HostVideoDiagnostics {
    std::optional<double> sampledAt;
    HostVideoCounters counters;
    std::optional<std::int64_t> maximumVideoWindow;
    std::int64_t inFlight = 0;
    std::int64_t rateWindow = 2;
    std::int64_t bitRate = 0;
    std::optional<double> roundTrip;
    std::optional<double> encodeLatencySeconds;

    // Calls visit(key, field) for every field in the order host-status.json stores them; a
    // plain number is required there, an optional one is written only when present.
    template <typename Diagnostics, typename Visit>
    static void fields(Diagnostics& d, Visit&& visit) {
        auto& c = d.counters;
        visit("sampledAt", d.sampledAt);
        visit("captureArrivals", c.captureArrivals);
        visit("frameLimitDropped", c.frameLimitDropped);
        visit("inFlightDropped", c.inFlightDropped);
        visit("submitted", c.submitted);
        visit("capturedSubmissions", c.capturedSubmissions);
        visit("repeatedSubmissions", c.repeatedSubmissions);
        visit("coalescedCaptures", c.coalescedCaptures);
        visit("blockedCadenceTicks", c.blockedCadenceTicks);
        visit("maximumVideoWindow", d.maximumVideoWindow);
        visit("encodedCompletions", c.encodedCompletions);
        visit("latestSourcePTSInterval", c.latestSourcePTSInterval);
        visit("minimumSourcePTSInterval", c.minimumSourcePTSInterval);
        visit("maximumSourcePTSInterval", c.maximumSourcePTSInterval);
        visit("inFlight", d.inFlight);
        visit("rateWindow", d.rateWindow);
        visit("bitRate", d.bitRate);
        visit("roundTrip", d.roundTrip);
        visit("encodeLatencySeconds", d.encodeLatencySeconds);
        visit("colorPrimaries", c.colorPrimaries);
        visit("colorTransferFunction", c.colorTransferFunction);
        visit("yCbCrMatrix", c.yCbCrMatrix);
        visit("colorSpaceName", c.colorSpaceName);
        visit("capturedWidth", c.capturedWidth);
        visit("capturedHeight", c.capturedHeight);
    }

    bool operator==(const HostVideoDiagnostics&) const = default;
};

}  // namespace kavri
