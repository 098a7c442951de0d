#pragma once

#include "platform/tailnet/mesh_node.hpp"

#include <string>

namespace kavri {

// Calls of the simulated tailnet that a test holds, as a slow control client or engine would be,
// to see what their caller does meanwhile. A held call waits at its start until it is released
// (or its deadline passes: then it fails as the call would, "context deadline exceeded").
struct SimulatedTailnet {
    enum class Call { whoIs, close };

    // Holds `call`; for who-is, only the lookups of the tailnet address `address` (given without
    // its port), or every lookup when it is empty.
    static void hold(Call call, const std::string& address = "");
    static void release(Call call);
    // Calls of `call` waiting in a hold now.
    static int waiting(Call call);
    // Nothing held.
    static void reset();

    // Where the simulated node makes its calls: waits while `call` of `address` is held (with no
    // deadline when it is the clock's last point).
    static void enter(Call call, const std::string& address, MeshClock::time_point deadline);
};

}  // namespace kavri
