#include <optional>
#include <string>

#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/media/host_display_lease.hpp"

namespace kavri {

void HostPipeline::resize(Size to) {
    if (closed) return;
    if (resizeInFlight || !video_->isSettled()) {
        // Only the newest request waits; it runs once capture is ready again.
        pendingResize = to;
        resizeInFlight = true;
        return;
    }
    if (requestedVideoSize == to) return publishReady();
    resizeInFlight = true;

    std::weak_ptr<HostPipeline> weak = weak_from_this();
    auto lease = displayLease;
    auto provider = displayProvider;
    const HostDisplayRequest request{to.first, to.second, video_->requestedFramesPerSecond(), requestedDisplayMode};
    // Resizing or making a display waits seconds; it runs off the session queue.
    environment->background->post([weak, lease, provider, request, to, sessionQueue = queue]() mutable {
        std::optional<HostDisplaySelection> selection;
        if (lease) {
            const bool inPlace = lease->resize() && lease->resize()(request.width, request.height);
            if (!inPlace && provider) selection = provider(request);
        }
        lease.reset();
        sessionQueue->post([weak, selection = std::move(selection), to]() mutable {
            auto self = weak.lock();
            if (!self || self->closed) return;
            const bool replaced = selection && selection->lease;
            if (replaced) {
                // The old display stays until capture has left it.
                self->retiredLease = std::exchange(self->displayLease, selection->lease);
                self->displayState = selection->state;
                self->displayID = self->displayLease->displayID();
            }
            self->requestedVideoSize = to;
            self->sessionLog.notice("Host resize to " + std::to_string(to.first) + "x" + std::to_string(to.second) +
                                    " replacedDisplay=" + (replaced ? "true" : "false"));
            self->beginCapture(self->displayID);
        });
    });
}

void HostPipeline::finishResize() {
    retiredLease.reset();
    if (!resizeInFlight) return;
    resizeInFlight = false;
    if (auto waiting = std::exchange(pendingResize, std::nullopt)) resize(*waiting);
}

}  // namespace kavri
