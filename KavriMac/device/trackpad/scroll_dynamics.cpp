/*
 * Estimates scroll speed from the finger scrolls and, once they end, plays that speed out as
 * shrinking momentum steps. `observe` feeds the velocity that `tick` then decays, and both measure
 * time from the same `last_`.
 */
#include "KavriMac/device/trackpad/scroll_dynamics.hpp"

#include <algorithm>
#include <cmath>

namespace kavri {

namespace {

constexpr double maximumSpeed = 3500;
constexpr double decayRate = 6.5;

// Momentum phases in `code`, with `down` marking momentum.
Control momentum(double x, double y, std::uint16_t phase) { return Control::scroll(x, y, phase, true); }

}  // namespace

void ScrollDynamics::observe(const Control& control, double time) {
    if (control.kind != Control::Kind::scroll || control.down) return;
    switch (control.code) {
    case 1:
        coasting_ = false;
        // A begin has no earlier sample, so one is assumed 1/60 s before. A first delta of 20 then
        // aims at 1200 per second, and the smoothing weight of about 0.31 takes the speed to about
        // 368.
        last_ = time - 1.0 / 60;
        vx_ = vy_ = 0;
        [[fallthrough]];
    case 2: {
        double interval = std::clamp(time - last_, 1.0 / 240, 0.05);
        double weight = 1 - std::exp(-22 * interval);
        double targetX = std::clamp(control.x / interval, -maximumSpeed, maximumSpeed);
        double targetY = std::clamp(control.y / interval, -maximumSpeed, maximumSpeed);
        vx_ += weight * (targetX - vx_);
        vy_ += weight * (targetY - vy_);
        last_ = time;
        break;
    }
    case 4:
        // A finger that rested 0.09 s or longer before lifting starts no glide.
        coasting_ = time - last_ < 0.09 && std::hypot(vx_, vy_) > 65;
        last_ = started_ = time;
        firstMomentum_ = true;
        break;
    case 8:
        coasting_ = false;
        vx_ = vy_ = 0;
        break;
    default: break;
    }
}

std::optional<Control> ScrollDynamics::tick(double time) {
    if (!coasting_) return std::nullopt;
    double dt = time - last_;
    last_ = time;
    double decay = dt < 0 ? 1 : std::exp(-decayRate * std::min(dt, 0.04));
    // This is the exact distance covered while the speed decays over the step, so the glide's
    // length hardly depends on the tick rate.
    double dx = vx_ * (1 - decay) / decayRate;
    double dy = vy_ * (1 - decay) / decayRate;
    vx_ *= decay;
    vy_ *= decay;
    if (std::hypot(vx_, vy_) < 8 || time - started_ > 1.2) {
        coasting_ = false;
        return momentum(0, 0, 3);
    }
    auto control = momentum(dx, dy, firstMomentum_ ? 1 : 2);
    firstMomentum_ = false;
    return control;
}

std::optional<Control> ScrollDynamics::cancel() {
    std::optional<Control> end;
    if (coasting_) end = momentum(0, 0, 3);
    *this = ScrollDynamics();
    return end;
}

}  // namespace kavri
