/*
 * Times a single outage and rations node restarts within it. The clock runs from the first
 * reported loss until recovery, which also clears the restart count. A restart is counted as soon
 * as step() returns it, so the caller has to act on that answer.
 */
#include "KavriMac/device/values/recovery_policy.hpp"

#include <algorithm>

namespace kavri {

namespace {

double notNegative(double seconds) { return seconds > 0 ? seconds : 0; }  // NaN too

}  // namespace

RecoveryPolicy::RecoveryPolicy(double restartAfter, double restartSpacing, int maximumRestarts)
    : restartAfter_(notNegative(restartAfter)), restartSpacing_(notNegative(restartSpacing)),
      maximumRestarts_(std::max(maximumRestarts, 0)) {}

void RecoveryPolicy::lost(double at) {
    // Later losses keep the first time; otherwise repeated reports would keep postponing the
    // restart.
    if (!incidentAt_) incidentAt_ = at;
}

void RecoveryPolicy::recovered() {
    incidentAt_.reset();
    lastRestart_.reset();
    restarts_ = 0;
}

bool RecoveryPolicy::showsRecovery(double at, bool nodeRestarting, bool macListedOnline, bool standby) const {
    if (nodeRestarting) return true;
    if (!incidentAt_) return false;
    return at - *incidentAt_ < 30 && macListedOnline && !standby;
}

bool RecoveryPolicy::incidentExpired(double at) const { return incidentAt_ && at - *incidentAt_ >= 300; }

RecoveryPolicy::Step RecoveryPolicy::step(double at, bool nodeRunning, bool macListedOnline, bool foreground,
                                          bool otherWindowLive) {
    // With the defaults and a loss at 100, restarts become possible at 120, 180 and 240 if the
    // other conditions hold, then stop.
    if (!incidentAt_ || at - *incidentAt_ < restartAfter_ || (lastRestart_ && at - *lastRestart_ < restartSpacing_)) {
        return Step::wait;
    }
    if (restarts_ < maximumRestarts_ && nodeRunning && macListedOnline && foreground && !otherWindowLive) {
        lastRestart_ = at;
        ++restarts_;
        return Step::restartNode;
    }
    return Step::wait;
}

}  // namespace kavri
