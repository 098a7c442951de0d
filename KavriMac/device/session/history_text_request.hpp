#pragma once

#include <optional>

namespace kavri {

// Remembers for 30 s that the device asked the Mac for a history item's full text, so the text
// push that answers is taken even while pushes are switched off. Times are seconds of the
// owner's clock.
struct HistoryTextRequest {
    static constexpr double wait = 30.0;

    std::optional<double> until;

    // Starts, or starts again, the wait.
    void expect(double now) { until = now + wait; }
    // Whether a wait is pending and `now` is before its end; the wait is over either way.
    bool take(double now) {
        bool pending = until && now < *until;
        until.reset();
        return pending;
    }
    void cancel() { until.reset(); }
};

}  // namespace kavri
