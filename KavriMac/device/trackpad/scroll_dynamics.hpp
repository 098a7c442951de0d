#pragma once

#include "KavriMac/wire/control.hpp"

#include <optional>

namespace kavri {

// The glide after a fast scroll: it watches the finger scrolls the device sends, and when one
// ends fast enough each display tick yields a decaying momentum scroll until the speed falls
// off or 1.2 s pass. A plain value: the owner calls `tick` from its display refresh.
class ScrollDynamics {
public:
    void observe(const Control& control, double time);
    std::optional<Control> tick(double time);
    // A momentum end when a glide was under way; resets everything either way.
    std::optional<Control> cancel();

    bool coasting() const { return coasting_; }

private:
    bool coasting_ = false;
    double vx_ = 0;
    double vy_ = 0;
    double last_ = 0;
    double started_ = 0;
    bool firstMomentum_ = true;
};

}  // namespace kavri
