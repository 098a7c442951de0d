#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "KavriMac/media/hevc444_capability.hpp"
#include "KavriMac/media/stream_color.hpp"
#include "KavriMac/media/stream_resolution.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/wire_header.hpp"

namespace kavri {

// Capture and encoding of one display for one pipeline: the pipeline says what the device asked
// for, and hears when the stream runs, when it failed, and every encoded picture. Everything is
// called and reported on the session queue.
class HostCapturePreparation {
public:
    struct Request {
        std::uint32_t displayID = 0;
        std::optional<Control::VideoSize> requestedVideoSize;
        bool usesNativeResolution = false;
        int requestedFPS = 60;
        bool wantsHEVC = false;
        std::optional<HEVC444Capability> hevc444Capability;
        int maximumVideoWindow = 16;
        bool audio = false;
        bool showsCursor = true;
    };

    struct Started {
        StreamResolution resolution = StreamResolution::fullHD();
        int fps = 60;
        VideoCodec codec = VideoCodec::h264;
        HEVCProfile hevcProfile = HEVCProfile::main;
    };

    // One encoded picture, the payload as the encoder produced it; the timestamp in nanoseconds.
    using Output = std::function<void(std::vector<std::uint8_t> payload, bool keyframe, std::uint64_t timestamp)>;
    using StartedHandler = std::function<void(const Started& started)>;
    using FailedHandler = std::function<void(std::exception_ptr error)>;

    virtual ~HostCapturePreparation() = default;

    // (Re)starts capture of the request's display. Reports `started` or `failed` once for this
    // call; `output` runs while the stream runs. A later prepare or stop silences what an
    // earlier call would still report.
    virtual void prepare(const Request& request, Output output, StartedHandler started, FailedHandler failed) = 0;
    virtual void stop() = 0;
};

using HostCapturePreparationFactory = std::function<std::shared_ptr<HostCapturePreparation>()>;

}  // namespace kavri
