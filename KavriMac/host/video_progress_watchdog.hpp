#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

namespace kavri {

// Notices sent video that makes no progress: with frames outstanding, the time since the last
// acknowledgement that left frames outstanding (or since the first send after everything had
// been acknowledged). Times are monotonic uptime seconds.
class VideoProgressWatchdog {
public:
    void sent(std::uint32_t sequence, double at);
    // False when the sequence was not outstanding.
    bool acknowledged(std::uint32_t sequence, double at);
    // Forgets a sequence that will never be acknowledged; unlike an acknowledgement it is no
    // progress, so the others keep their time.
    void discard(std::uint32_t sequence);
    bool isStalled(double at, double timeout) const;
    void reset();

    std::size_t pendingCount() const { return pending_.size(); }

private:
    std::unordered_set<std::uint32_t> pending_;
    std::optional<double> progressAt_;  // none exactly when nothing is pending
};

}  // namespace kavri
