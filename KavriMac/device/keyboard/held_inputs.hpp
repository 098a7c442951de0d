#pragma once

#include "KavriMac/wire/control.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace kavri {

// What the device holds pressed on the host and whether a scroll is open, so that handing the
// input over releases everything with at most two messages. A plain value.
class HeldInputs {
public:
    struct Input {
        Control::Kind kind;
        std::uint16_t code = 0;
        auto operator<=>(const Input&) const = default;
    };

    HeldInputs() = default;

    const std::set<Input>& held() const { return held_; }
    bool scrolling() const { return scrolling_; }

    // A down records its kind and code and answers true; an up answers whether it was held.
    bool press(const Control& control);
    // The scroll phase to send: 1 began, 2 changed, 4 ended; none when no scroll was open.
    std::optional<std::uint16_t> scroll(bool active);
    std::vector<Control> handOver();

private:
    std::set<Input> held_;
    bool scrolling_ = false;
};

}  // namespace kavri
