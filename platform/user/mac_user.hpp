#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/capture/screen_scene.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri {

// What the person at this Mac does outside the program, for a run that plays them: the switches
// for the program under Privacy & Security in System Settings, the address the program last sent
// them to, what they have on the screen, and a test picture they put over it. May be used from
// any thread.
class MacUser {
public:
    // Draws over every frame the screen shows, as the frame is captured (BGRA).
    using ScreenPicture = std::function<void(PixelBuffer& frame)>;

    // The process's user.
    static MacUser& current();

    virtual ~MacUser() = default;

    virtual void setScreenRecordingAllowed(bool allowed) = 0;
    // The one Accessibility switch: posting events and reading other applications' elements
    // both follow it.
    virtual void setAccessibilityAllowed(bool allowed) = 0;
    // The address the program last asked the system to open (a web address goes to the
    // browser); none before the first.
    virtual std::optional<std::string> lastOpenedAddress() const = 0;
    // An empty picture takes it away again.
    virtual void showPicture(ScreenPicture picture) = 0;
    // The desktop in use unless told otherwise.
    virtual void showScene(ScreenScene scene) = 0;
};

}  // namespace kavri
