#pragma once

#include <cstdint>

namespace kavri {

// The simulated machine's codec hardware, which tests set up and inspect. Every encoder of this
// layer counts as a hardware encoder unless hardware is refused here.
struct SimulatedCodecs {
    // Sessions that require a hardware encoder fail to be created.
    static void setHardwareRefused(bool refused);
    // Sessions that ask for low-latency rate control fail to be created.
    static void setLowLatencyRefused(bool refused);
    static bool hardwareRefused();
    static bool lowLatencyRefused();

    // Session creations and property calls made so far, for tests that check a call was skipped.
    static std::uint64_t sessionsCreated();
    static std::uint64_t propertyCalls();
    static void countSessionCreated();
    static void countPropertyCall();

    // Back to the defaults: nothing refused.
    static void reset();
};

}  // namespace kavri
