#include "KavriMac/direct/direct_enrollment_host.hpp"
#include "KavriMac/host/host_pipeline.hpp"

namespace kavri {

void HostPipeline::enroll(const Control& message) {
    if (!readySent || !enrollment) return;
    auto answer = enrollment->receive(message, !isDirect, wantsEnrollment, enrollmentDevice);
    if (!answer) return;
    // The listener restart is queued before the device hears the reply.
    if (answer->peer && onEnrolled) {
        auto enrolled = onEnrolled;
        enrolled(*answer->peer);
    }
    if (!closed) peer->send(answer->reply);
}

}  // namespace kavri
