#pragma once

#include "platform/activity/process_activity.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kavri {

// The system's view of this process's activities, which tests inspect: what is held now, and
// whether the system may sleep when idle.
class SimulatedProcessActivities final : public ProcessActivities {
public:
    struct Held {
        ActivityOptions options;
        std::string reason;
    };

    static SimulatedProcessActivities& shared();

    std::unique_ptr<ProcessActivity> beginActivity(ActivityOptions options, const std::string& reason) override;

    // Oldest first.
    std::vector<Held> held() const;
    bool idleSleepPrevented() const;
    std::int64_t begun() const;
    void reset();

private:
    class Activity;
    void end(std::uint64_t id);

    mutable std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::int64_t begun_ = 0;
    std::map<std::uint64_t, Held> held_;
};

}  // namespace kavri
