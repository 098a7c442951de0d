#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KavriMac/host/host_seats.hpp"
#include "KavriMac/wire/device_identity.hpp"

namespace kavri {

class HostPipeline;

// What a pipeline tells the session that owns it, and asks of it. Called on the session queue
// while the pipeline is alive; the pipeline holds its observer weakly, and a call may drop the
// pipeline from the session's list (the pipeline keeps itself alive across the call).
class HostPipelineObserver {
public:
    virtual ~HostPipelineObserver() = default;

    // The hello was accepted: seat the pipeline in its role.
    virtual void onHello(HostPipeline& pipeline, HostSeatRole role, const std::optional<DeviceIdentity>& device) = 0;
    // The seats changed with this hello.
    virtual void onSeated() = 0;
    // The pipeline closed, once.
    virtual void onClosed(HostPipeline& pipeline) = 0;
    // Whether this pipeline's input may be applied now.
    virtual bool admitInput(HostPipeline& pipeline) = 0;
    // The display of the screen seat's virtual display, where an input-only device's pointer stays.
    virtual std::optional<std::uint32_t> sharedDisplay() const = 0;
    // The pipeline's periodic or final status report.
    virtual void onChange(HostPipeline& pipeline, std::int64_t frames, std::int64_t dropped, std::int64_t inputs,
                          const std::string& status, bool started) = 0;
};

}  // namespace kavri
