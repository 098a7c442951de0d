#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/capture/capture_stream.hpp"
#include "platform/capture/capture_types.hpp"

namespace kavri {

// The screen-capture facilities the system code calls: the permission, what each display
// delivers, the shareable content, new streams and the host clock. May be used from any thread.
class ScreenCapture {
public:
    // The process's capture facility.
    static ScreenCapture& current();

    virtual ~ScreenCapture() = default;

    // The screen-capture preflight; never prompts.
    virtual bool preflightScreenCaptureAccess() const = 0;
    // Asks the user for screen-capture access (the system shows its own request); answers the
    // access as it stands when the request returns.
    virtual bool requestScreenCaptureAccess() = 0;
    // Whether the display's colour space is a wide-gamut RGB space.
    virtual bool isWideGamutDisplay(DisplayID display) const = 0;
    // The pixel size of the display's current mode; none when it has no mode.
    virtual std::optional<PixelSize> currentModePixelSize(DisplayID display) const = 0;
    // The display's width and height in pixels.
    virtual PixelSize displayPixels(DisplayID display) const = 0;
    // Throws CaptureError when the request fails.
    virtual ShareableContent shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) const = 0;
    // `delegate` is told when the stream stops by itself.
    virtual std::shared_ptr<CaptureStream> makeStream(ContentFilter filter, StreamConfiguration configuration,
                                                      std::weak_ptr<CaptureStreamDelegate> delegate) = 0;

    // The host clock in ticks, and its conversion to nanoseconds; none when unavailable.
    virtual std::uint64_t hostTicks() const = 0;
    virtual std::optional<HostTimebase> hostTimebase() const = 0;
};

}  // namespace kavri
