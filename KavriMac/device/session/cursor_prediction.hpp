#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "KavriMac/wire/control.hpp"

namespace kavri {

// Draws the Mac's pointer where it will be: every relative move the device sends is numbered and
// applied at once to a local copy; each cursor report names the last move the host applied, so
// the moves it has not seen yet are replayed on top of the reported position. A value owned by
// one caller.
class CursorPrediction {
public:
    static constexpr std::size_t maximumPending = 1024;
    static constexpr double defaultPointerHeight = 40;

    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };

    void reset() { *this = CursorPrediction(); }
    // The control to send: a move numbered while the host accepts this device's input.
    Control move(const Control& control);
    void receive(const Control& control);
    Point normalizedPosition(double frameWidth, double frameHeight) const;
    double pointerHeightFraction(double frameWidth, double frameHeight) const;

    double x() const { return x_; }
    double y() const { return y_; }
    bool visible() const { return visible_; }
    bool canControl() const { return canControl_; }
    std::uint64_t next() const { return next_; }
    std::uint64_t acknowledged() const { return ack_; }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    struct Move {
        std::uint64_t id;
        double dx;
        double dy;
    };
    struct Area {
        double x, y, width, height;
    };

    void clamp();
    Area displayArea() const;
    bool showsAreaOnly(double frameWidth, double frameHeight) const;

    double x_ = 0;
    double y_ = 0;
    double width_ = 1;
    double height_ = 1;
    bool visible_ = false;
    bool canControl_ = false;
    double pointerHeight_ = defaultPointerHeight;
    std::uint64_t next_ = 0;
    std::uint64_t ack_ = 0;
    std::deque<Move> pending_;
    std::optional<double> areaWidth_;
    std::optional<double> areaHeight_;
};

}  // namespace kavri
