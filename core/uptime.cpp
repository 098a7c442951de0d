#include "core/uptime.hpp"

#include <ctime>

namespace kavri {

std::uint64_t uptimeNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

double uptimeSeconds() { return static_cast<double>(uptimeNanoseconds()) / 1e9; }

}  // namespace kavri
