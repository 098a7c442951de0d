#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace kavri::mesh {

// A node's lifetime signal: cancelled once, by TRXClose. Time-limited operations take their
// deadline from it and register a hook that ends their wait when it is cancelled.
class Lifetime {
public:
    using Clock = std::chrono::steady_clock;

    void cancel();
    bool cancelled() const;

    // Runs `hook` at cancellation (at once, on this thread, when already cancelled). The hook
    // must be short and must not call back into the lifetime.
    class Hook {
    public:
        Hook(Lifetime& lifetime, std::function<void()> hook);
        ~Hook();
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;

    private:
        Lifetime& lifetime_;
        std::uint64_t id_ = 0;
    };

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::function<void()>> hooks_;
};

}  // namespace kavri::mesh
