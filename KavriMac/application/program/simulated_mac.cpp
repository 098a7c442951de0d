/*
 * Applies start options to the shared simulated screen and events, whose state outlasts the call.
 * The two allow functions later flip the same permission switches that prepare can preset.
 */
#include "KavriMac/application/program/simulated_mac.hpp"

#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "core/uptime.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/events/simulated_events.hpp"

namespace kavri {

void SimulatedMac::prepare(const Options& options) {
    if (options.frameMarker) {
        // The painter captures nothing, so it can safely run after prepare has returned and the
        // options are gone.
        SimulatedScreen::shared().setFramePainter([](PixelBuffer& frame, std::uint64_t) {
            auto& plane = frame.planes().front();
            // Nanoseconds become whole milliseconds before the mask keeps the low bits; with 24
            // bits the id starts over after about 4.7 hours.
            const auto milliseconds = uptimeNanoseconds() / 1'000'000;
            SyntheticFrameMarker::paintBGRA(plane.bytes, frame.width(), frame.height(), plane.bytesPerRow,
                                            static_cast<std::uint32_t>(milliseconds & SyntheticFrameMarker::maximumFrameID));
        });
    }
    if (options.screenRecording) SimulatedScreen::shared().setScreenCaptureAllowed(*options.screenRecording);
    if (options.accessibility) SimulatedEvents::shared().setTrusted(*options.accessibility);
}

void SimulatedMac::allowScreenRecording() { SimulatedScreen::shared().setScreenCaptureAllowed(true); }

void SimulatedMac::allowAccessibility() { SimulatedEvents::shared().setTrusted(true); }

}  // namespace kavri
