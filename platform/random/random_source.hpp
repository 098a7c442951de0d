#pragma once

#include <cstdint>

namespace kavri {

// The system's source of random numbers, as the Mac's arc4random offers it. Any thread.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniformly distributed 32-bit value.
    virtual std::uint32_t next() = 0;

    // The process's own.
    static RandomSource& system();
};

}  // namespace kavri
