#pragma once

#include <optional>

namespace kavri {

// The one place that sets up the simulated Mac this program runs on here (the platform layers'
// simulations stand where the system would be): its display, its two permissions and whether
// its screen paints the synthetic frame marker.
struct SimulatedMac {
    struct Options {
        // The marker's id is the capture's uptime in milliseconds (modulo its 24 bits), so a
        // device on this machine reads capture-to-decoded latency off the shared clock.
        bool frameMarker = false;
        // None keeps the simulation's own answer.
        std::optional<bool> screenRecording;
        std::optional<bool> accessibility;
    };

    static void prepare(const Options& options);

    // The user's switches in System Settings, after the application opened the pane.
    static void allowScreenRecording();
    static void allowAccessibility();
};

}  // namespace kavri
