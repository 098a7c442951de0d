#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::mesh {

// The node's log: an in-memory ring of the few mesh-library lines that explain connectivity,
// with IP addresses masked and each line stamped with the time since the node started. The
// library's sinks call append() from any of its tasks.
class NodeLog {
public:
    static constexpr std::size_t maximumEntries = 400;
    static constexpr std::size_t maximumBytes = 98304;
    static constexpr std::size_t maximumLineBytes = 240;

    explicit NodeLog(std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now()) : start_(start) {}

    // One finished message of the library (the sinks format it).
    void append(std::string message);
    std::vector<std::string> lines() const;
    std::chrono::steady_clock::time_point start() const { return start_; }
    double uptime(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;

    static std::string maskIPs(std::string_view text);

private:
    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::deque<std::string> entries_;
    std::size_t bytes_ = 0;
};

}  // namespace kavri::mesh
