#pragma once

#include <cstdint>
#include <filesystem>

namespace kavri {

// The host's absolute clock in ticks, and the time base that turns ticks into nanoseconds
// (nanoseconds = ticks * numerator / denominator).
//
// On this machine the ticks are CLOCK_MONOTONIC nanoseconds on a 1/1 base, unless the process
// environment names a simulated clock in KAVRI_SIMULATED_HOST_CLOCK: a small file that tests
// map in both the plug-in and themselves, holding the current ticks and the time base, so the
// plug-in's clock moves only when a test moves it.
struct HostClock {
    struct TimeBase {
        std::uint32_t numerator = 1;
        std::uint32_t denominator = 1;
    };

    static std::uint64_t now();
    static TimeBase timeBase();
};

// The writer's side of a simulated host clock.
class SimulatedHostClock {
public:
    static constexpr const char* environmentName = "KAVRI_SIMULATED_HOST_CLOCK";

    // Creates (or replaces) the clock file at `path` with the given time base and ticks, and
    // names it in the environment for modules that read the clock from now on.
    SimulatedHostClock(const std::filesystem::path& path, HostClock::TimeBase base, std::uint64_t ticks);
    ~SimulatedHostClock();
    SimulatedHostClock(const SimulatedHostClock&) = delete;
    SimulatedHostClock& operator=(const SimulatedHostClock&) = delete;

    void set(std::uint64_t ticks);
    void advance(std::uint64_t ticks);
    std::uint64_t ticks() const;
    void setTimeBase(HostClock::TimeBase base);

    struct Shared;  // the file's layout

private:
    Shared* shared_ = nullptr;
};

}  // namespace kavri
