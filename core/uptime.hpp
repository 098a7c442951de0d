#pragma once

#include <cstdint>

namespace kavri {

// Monotonic system uptime (CLOCK_MONOTONIC): live timing never uses the calendar.
double uptimeSeconds();
std::uint64_t uptimeNanoseconds();

}  // namespace kavri
