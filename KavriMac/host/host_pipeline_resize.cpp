/*
 * Changes the video size of a running pipeline. resize() checks the request on the session queue,
 * the display work runs in the background, and a second post applies the result and restarts
 * capture. finishResize() closes the cycle and starts the waiting request, and resizeInFlight_
 * keeps two cycles from overlapping.
 */
#include <optional>
#include <string>

#include "KavriMac/host/host_pipeline.hpp"
#include "KavriMac/media/host_display_lease.hpp"

namespace kavri {

void HostPipeline::resize(Size to) {
    assertOnQueue(*queue_);
    if (closed_) return;
    if (resizeInFlight_ || !video_->isSettled()) {
        // Only the newest request waits; it runs once capture is ready again.
        pendingResize_ = to;
        // Needed even when no resize is running: finishResize() returns before it looks at
        // pendingResize_ if the flag is off.
        resizeInFlight_ = true;
        return;
    }
    if (requestedVideoSize_ == to) return publishReady();
    resizeInFlight_ = true;

    std::weak_ptr<HostPipeline> weak = weak_from_this();
    auto lease = displayLease_;
    auto provider = displayProvider_;
    const HostDisplayRequest request{to.first, to.second, video_->requestedFramesPerSecond(), requestedDisplayMode_};
    // Resizing or making a display waits seconds; it runs off the session queue.
    environment_->background->post([weak, lease, provider, request, to, sessionQueue = queue_]() mutable {
        std::optional<HostDisplaySelection> selection;
        if (lease) {
            const bool inPlace = lease->resize() && lease->resize()(request.width, request.height);
            // With no in-place resize and no provider, selection stays empty and capture restarts
            // on the same display.
            if (!inPlace && provider) selection = provider(request);
        }
        // Otherwise this closure would still hold a reference to the old display.
        lease.reset();
        sessionQueue->post([weak, selection = std::move(selection), to]() mutable {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            const bool replaced = selection && selection->lease;
            if (replaced) {
                // The old display stays until capture has left it.
                self->retiredLease_ = std::exchange(self->displayLease_, selection->lease);
                self->displayState_ = selection->state;
                self->displayID_ = self->displayLease_->displayID();
            }
            self->requestedVideoSize_ = to;
            self->sessionLog_.notice("Host resize to " + std::to_string(to.first) + "x" + std::to_string(to.second) +
                                    " replacedDisplay=" + (replaced ? "true" : "false"));
            // beginCapture() reads requestedVideoSize_, so the new size has to be stored first.
            self->beginCapture(self->displayID_);
        });
    });
}

void HostPipeline::finishResize() {
    assertOnQueue(*queue_);
    retiredLease_.reset();
    if (!resizeInFlight_) return;
    resizeInFlight_ = false;
    // Emptied before the call, because resize() may fill pendingResize_ again.
    if (auto waiting = std::exchange(pendingResize_, std::nullopt)) resize(*waiting);
}

}  // namespace kavri
