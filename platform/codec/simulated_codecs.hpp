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
    // This Mac has no hardware encoder for `codecType` ('avc1' or 'hvc1'): sessions of that codec
    // that require hardware fail to be created. Decoding is not affected.
    static void setHardwareEncoderMissing(std::uint32_t codecType, bool missing);
    static bool hardwareRefused();
    static bool lowLatencyRefused();
    static bool hardwareEncoderMissing(std::uint32_t codecType);

    // Session creations and property calls made so far, for tests that check a call was skipped.
    static std::uint64_t sessionsCreated();
    static std::uint64_t propertyCalls();
    static void countSessionCreated();
    static void countPropertyCall();

    // Back to the defaults: nothing refused, every encoder present.
    static void reset();
};

}  // namespace kavri
