#pragma once

#include <cstdint>

namespace kavri {

// Monotonic system uptime (CLOCK_MONOTONIC): live timing never uses the calendar.
double uptimeSeconds();
std::uint64_t uptimeNanoseconds();
// CPU time of every thread of the process so far, user and system.
double processCpuSeconds();

}  // namespace kavri
