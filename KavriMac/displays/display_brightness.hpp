#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/display/display_system.hpp"

namespace kavri {

// Reads and sets the brightness of the display that was main when the object was made, by the
// best method that works there: the display services of the built-in display, DDC/CI over I2C
// for an external display, or else dimming the colour transfer. One instance serves the
// process, on the main thread; it has no lock.
class DisplayBrightness {
public:
    enum class Method : std::uint16_t { unsupported = 0, apple = 1, ddc = 2, dimmer = 3 };
    static std::optional<Method> methodFromRawValue(std::uint16_t rawValue);

    // Chooses the method and reads the level; may wait about 120 ms per external display.
    DisplayBrightness();
    // `system` must outlive the object.
    explicit DisplayBrightness(DisplaySystem& system);

    DisplayBrightness(const DisplayBrightness&) = delete;
    DisplayBrightness& operator=(const DisplayBrightness&) = delete;

    // Clamps the level to 0...1 (not a number counts as 0) and applies it. Never fails: a level
    // that could not be applied leaves `level` as it was.
    void set(double level);

    DisplayID display() const { return display_; }
    int ddcMaximum() const { return ddcMaximum_; }

    Method method = Method::unsupported;
    double level = 1.0;

private:
    bool chooseDisplayServices();
    bool chooseDDC();
    bool readDDC(AVService& service);

    DisplaySystem& system_;
    const DisplayID display_;
    std::function<CanChangeBrightnessFunction> canChange_;
    std::function<GetBrightnessFunction> getLevel_;
    std::function<SetBrightnessFunction> setLevel_;
    std::shared_ptr<AVService> av_;
    std::function<AVServiceI2CFunction> writeI2C_;
    std::function<AVServiceI2CFunction> readI2C_;
    int ddcMaximum_ = 100;
};

}  // namespace kavri
