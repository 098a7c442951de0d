/*
 * Carries decode and display timing for one period as plain values, and derives the decoded frame
 * rate from its two time stamps and a count.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace kavri {

// One heartbeat period's decode and display timing.
struct ClientVideoTimingSnapshot {
    double startedAt = 0;
    double sampledAt = 0;
    bool asyncDecode = false;
    std::int64_t submissionCount = 0;
    double submissionMeanSeconds = 0;
    double submissionMaxSeconds = 0;
    std::int64_t sourceCount = 0;
    double sourceMeanSeconds = 0;
    double sourceMaxSeconds = 0;
    std::int64_t deliveredCount = 0;
    double deliveredMeanSeconds = 0;
    double deliveredMaxSeconds = 0;
    std::int64_t acknowledgementCount = 0;
    double acknowledgementMeanSeconds = 0;
    double acknowledgementMaxSeconds = 0;
    std::optional<std::int32_t> decoderRealTimePropertyStatus;
    std::optional<std::int32_t> decoderRealTimeQueryStatus;
    std::optional<bool> decoderUsesRealTime;

    // With startedAt 10, sampledAt 12 and sourceCount 120 this gives 60. A zero, negative, NaN or
    // infinite span gives 0, so there is no division by zero.
    double decodedFramesPerSecond() const {
        const double span = sampledAt - startedAt;
        return span > 0 && std::isfinite(span) ? static_cast<double>(sourceCount) / span : 0;
    }
};

}  // namespace kavri
