#pragma once

#include <memory>
#include <string>

namespace kavri {

// What the system holds back while an activity runs.
struct ActivityOptions {
    // Keeps the system from idle sleep; the display may still sleep.
    bool userInitiated = false;
    // Asks for the timer and scheduling latency that real-time work needs.
    bool latencyCritical = false;
};

// One activity the process declared; dropping it ends the activity, once.
class ProcessActivity {
public:
    virtual ~ProcessActivity() = default;
};

// The activities of this process, as the system's process information offers them. Any thread.
class ProcessActivities {
public:
    virtual ~ProcessActivities() = default;

    [[nodiscard]] virtual std::unique_ptr<ProcessActivity> beginActivity(ActivityOptions options,
                                                                         const std::string& reason) = 0;

    // The process's own.
    static ProcessActivities& current();
};

}  // namespace kavri
