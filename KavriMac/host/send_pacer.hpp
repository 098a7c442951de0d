#pragma once

#include <optional>

namespace kavri {

// Spaces encoded frames so they leave at most a little faster than the frame rate, holding none
// longer than `maximumHold` frame intervals.
class SendPacer {
public:
    explicit SendPacer(int fps, double maximumHold = 1.5);

    // Seconds to hold a frame that is ready at `at`.
    double delay(double at);
    void reset();

    double interval() const { return interval_; }

private:
    double interval_;
    double maximumHold_;
    std::optional<double> nextSlot_;
    double lastSend_;
};

}  // namespace kavri
