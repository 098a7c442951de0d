/*
 * Enrollment is ignored until ready is sent; closing meanwhile drops the reply.
 */
#include "KavriMac/host/host_pipeline.hpp"

namespace kavri {

void HostPipeline::enroll(const Control& message) {
    if (!readySent_) return;
    auto reply = route_.enroll(message);
    if (reply && !closed_) peer_->send(*reply);
}

}  // namespace kavri
