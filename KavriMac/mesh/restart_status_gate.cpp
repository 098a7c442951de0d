/*
 * Decides for each polled state whether it may be shown; letting one through ends the hold, so
 * later ones pass freely until the next begin().
 */
#include "KavriMac/mesh/restart_status_gate.hpp"

namespace kavri {

void RestartStatusGate::begin(double at) {
    active_ = true;
    loginSince_.reset();
    startedAt_ = at;
}

void RestartStatusGate::end() {
    active_ = false;
    loginSince_.reset();
    startedAt_.reset();
}

bool RestartStatusGate::overdue(double at) const { return active_ && startedAt_ && at - *startedAt_ >= overdueAfter; }

bool RestartStatusGate::shouldPublish(const std::optional<std::string>& state, double at) {
    if (!active_) return true;
    if (state == "Running") {
        end();
        return true;
    }
    if (state == "NeedsLogin") {
        // With NeedsLogin first seen at 100, a poll at 109 is held and one at 110 passes.
        if (!loginSince_) loginSince_ = at;
        if (at - *loginSince_ >= loginHold) {
            end();
            return true;
        }
        return false;
    }
    loginSince_.reset();
    return false;
}

}  // namespace kavri
