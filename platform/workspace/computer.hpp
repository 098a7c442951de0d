#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/geometry.hpp"

namespace kavri {

// What the application reads of the computer itself: the name the user gave it and the size of
// the system's arrow cursor image. May be used from any thread.
class Computer {
public:
    // The process's computer.
    static Computer& current();

    virtual ~Computer() = default;

    // The computer's localized name; none when the system has none.
    virtual std::optional<std::string> localizedName() const = 0;
    // The arrow cursor image's size in points.
    virtual Size arrowCursorSize() const = 0;
};

// The simulated Mac's computer, which tests set up: named after this machine's host name until
// a test names it (or takes the name away), with the arrow cursor of the standard size.
class SimulatedComputer final : public Computer {
public:
    static constexpr Size standardArrowCursor{17, 23};

    static SimulatedComputer& shared();

    // This machine's host name and the standard cursor.
    void reset();
    void setLocalizedName(std::optional<std::string> name);
    void setArrowCursorSize(Size size);

    std::optional<std::string> localizedName() const override;
    Size arrowCursorSize() const override;

private:
    SimulatedComputer();

    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    Size cursor_ = standardArrowCursor;
};

}  // namespace kavri
