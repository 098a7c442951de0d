#pragma once

#include <optional>

namespace kavri {

// After a lost session: whether the device restarts its own mesh node now, and whether the
// screen shows that recovery is under way. Takes the monotonic time in seconds.
class RecoveryPolicy {
public:
    enum class Step { wait, restartNode };

    // Negative or not-a-number times become 0, a negative count 0.
    explicit RecoveryPolicy(double restartAfter = 20, double restartSpacing = 60, int maximumRestarts = 3);

    void lost(double at);
    void recovered();
    bool showsRecovery(double at, bool nodeRestarting, bool macListedOnline, bool standby) const;
    bool incidentExpired(double at) const;
    Step step(double at, bool nodeRunning, bool macListedOnline, bool foreground, bool otherWindowLive);

    std::optional<double> incidentAt() const { return incidentAt_; }
    int restarts() const { return restarts_; }

private:
    double restartAfter_;
    double restartSpacing_;
    int maximumRestarts_;
    std::optional<double> incidentAt_;
    std::optional<double> lastRestart_;
    int restarts_ = 0;
};

}  // namespace kavri
