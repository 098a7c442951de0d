#pragma once

#include "KavriMac/wire/control.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace kavri {

// An attached mouse or trackpad as the platform reports it (absolute positions, pressed
// buttons, scroll deltas and transforms with phases), turned into well-formed input controls.
// Never throws: input out of range abandons everything open.
class IndirectInput {
public:
    enum class Phase : std::uint16_t { began = 1, changed = 2, ended = 4, cancelled = 8 };
    static std::optional<Phase> phase(std::uint16_t raw);

    double sensitivity = 1.0;

    std::vector<Control> pointer(double x, double y);
    void leavePointer() { position_.reset(); }
    std::vector<Control> buttons(std::set<std::uint16_t> pressed);
    std::vector<Control> scroll(double x, double y, Phase phase);
    std::vector<Control> transform(Control::Gesture gesture, double value, Phase phase);
    std::vector<Control> cancel();

private:
    struct Position {
        double x = 0;
        double y = 0;
    };
    std::optional<Position> position_;
    std::set<std::uint16_t> heldButtons_;
    bool scrolling_ = false;
    std::set<std::uint16_t> activeGestures_;
};

}  // namespace kavri
