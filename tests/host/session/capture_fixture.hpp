#pragma once

#include <functional>
#include <string>

#include "platform/capture/simulated_screen.hpp"
#include "platform/display/simulated_displays.hpp"
#include "tests/host/session/session_fixture.hpp"
#include "tests/media/codec/marker_painter.hpp"
#include "tests/media/codec/payload_decoder.hpp"

namespace kavri::testing {

// The pipeline's own capture of the simulated screen, encoded by the real codecs.
class HostPipelineCaptureTest : public SessionTest {
protected:
    HostPipelineCaptureTest() { usesStandInEncoder = false; }

    void SetUp() override {
        SimulatedDisplays::shared().reset();
        SimulatedScreen::shared().reset();
        // Every captured picture carries its frame number, so a decoded one tells which it was.
        SimulatedScreen::shared().setFramePainter(
            [](PixelBuffer& frame, std::uint64_t number) { paintMarker(frame, static_cast<std::uint32_t>(number)); });
        SessionTest::SetUp();
        listen();
    }

    void TearDown() override {
        SessionTest::TearDown();
        SimulatedScreen::shared().reset();
    }

    static std::string features(const std::string& more = {}) {
        std::string text = TestDevice::identity(randomUuid(), DeviceKind::iPad) + ";resolution-v3=640x360";
        return more.empty() ? text : text + ";" + more;
    }

    const HostVideoDiagnostics& video() const { return statuses.back().videoDiagnostics; }
};

}  // namespace kavri::testing
