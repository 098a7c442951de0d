#include "KavriMac/host/send_pacer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavri {

SendPacer::SendPacer(int fps, double maximumHold)
    : interval_(1.0 / std::max(fps, 1)), maximumHold_(maximumHold), lastSend_(-std::numeric_limits<double>::infinity()) {}

double SendPacer::delay(double at) {
    if (!std::isfinite(at)) return 0;
    double spacing = 0.9 * interval_;
    if (nextSlot_ && at < *nextSlot_) {
        double wait = *nextSlot_ - at;
        // A slot that far out would hold the frame too long: it leaves with the last one instead.
        if (wait > interval_ * maximumHold_) return std::max(lastSend_ - at, 0.0);
        lastSend_ = *nextSlot_;
        *nextSlot_ += spacing;
        return wait;
    }
    nextSlot_ = at + spacing;
    lastSend_ = at;
    return 0;
}

void SendPacer::reset() {
    nextSlot_.reset();
    lastSend_ = -std::numeric_limits<double>::infinity();
}

}  // namespace kavri
