/*
 * Reads the monotonic clock and the process's CPU usage. The uptime in seconds is derived from the
 * nanosecond count, so both forms share one clock.
 */
#include "core/uptime.hpp"

#include <sys/resource.h>

#include <ctime>

namespace kavri {

std::uint64_t uptimeNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

double uptimeSeconds() { return static_cast<double>(uptimeNanoseconds()) / 1e9; }

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace kavri
