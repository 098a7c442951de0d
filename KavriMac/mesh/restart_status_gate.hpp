#pragma once

#include <optional>
#include <string>

namespace kavri {

// After a node restart, holds polled statuses back until the node runs again or has asked for a
// sign-in for `loginHold` seconds in a row; overdue `overdueAfter` seconds after it began.
// Times are seconds of uptime passed in by the caller.
class RestartStatusGate {
public:
    static constexpr double loginHold = 10;
    static constexpr double overdueAfter = 30;

    void begin(double at);
    void end();
    bool overdue(double at) const;
    bool shouldPublish(const std::optional<std::string>& state, double at);

    bool active() const { return active_; }
    std::optional<double> loginSince() const { return loginSince_; }
    std::optional<double> startedAt() const { return startedAt_; }

private:
    bool active_ = false;
    std::optional<double> loginSince_;
    std::optional<double> startedAt_;
};

}  // namespace kavri
