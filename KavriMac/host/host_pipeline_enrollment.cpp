#include "KavriMac/host/host_pipeline.hpp"

namespace kavri {

void HostPipeline::enroll(const Control& message) {
    if (!readySent) return;
    auto reply = route_.enroll(message);
    if (reply && !closed) peer->send(*reply);
}

}  // namespace kavri
