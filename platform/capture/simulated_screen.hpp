#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.hpp"
#include "platform/capture/desktop_scene.hpp"
#include "platform/capture/screen_capture.hpp"
#include "platform/capture/screen_scene.hpp"
#include "platform/media/pixel_buffer.hpp"

namespace kavri {

class SimulatedCaptureStream;

// The simulated Mac's screen as capture sees it, which tests set up and inspect: the permission,
// each display's colour space and pixel size, the pointer, the scene it shows (a desktop in use
// unless told otherwise, or the stress picture), an optional painter drawn over every frame (the
// synthetic frame marker, for instance) and a sine tone for system audio. The displays
// themselves come from DisplaySystem::current(). It is the process's ScreenCapture. Thread-safe.
class SimulatedScreen final : public ScreenCapture {
public:
    using FramePainter = std::function<void(PixelBuffer& frame, std::uint64_t frameNumber)>;

    static constexpr double refreshRate = 120;

    static SimulatedScreen& shared();

    // Permission given, no overrides, the desktop, tone 440 Hz, the pointer nowhere set.
    void reset();

    bool preflightScreenCaptureAccess() const override;
    // Counts the request; the user's answer is whatever setScreenCaptureAllowed says.
    bool requestScreenCaptureAccess() override;
    int screenCaptureRequests() const;
    bool isWideGamutDisplay(DisplayID display) const override;
    // An active display's mode is its current display mode (its bounds by default) until a test
    // sets or removes it.
    std::optional<PixelSize> currentModePixelSize(DisplayID display) const override;
    // The display's bounds.
    PixelSize displayPixels(DisplayID display) const override;
    ShareableContent shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) const override;
    std::shared_ptr<CaptureStream> makeStream(ContentFilter filter, StreamConfiguration configuration,
                                              std::weak_ptr<CaptureStreamDelegate> delegate) override;
    std::uint64_t hostTicks() const override;
    std::optional<HostTimebase> hostTimebase() const override;

    void setScreenCaptureAllowed(bool allowed);
    void setWideGamut(DisplayID display, bool wideGamut);
    void setModePixelSize(DisplayID display, int width, int height);
    void removeMode(DisplayID display);

    void setShareableContentFails(bool fails);
    bool shareableContentFails() const;
    void setAddOutputFails(bool fails);
    bool addOutputFails() const;
    // Runs inside every start of capture, before it completes: lets a test act mid-start.
    void setStartHook(std::function<void()> hook);
    std::function<void()> startHook() const;

    // A pointer set here stays put; unset, the desktop's user moves it all the time and the stress
    // picture has it at the main display's centre.
    void setCursor(Point position);
    Point cursor() const;
    Point pointerAt(const CaptureDisplay& display, std::uint64_t frameNumber) const;
    // The choice of scene for the process's simulated screen.
    void setScene(ScreenScene scene);
    ScreenScene scene() const;
    // While still, screen samples arrive with the idle status and no image.
    void setStill(bool still);
    bool still() const;
    // Screen samples carry a picture with nothing drawn on it: for tests where what it shows
    // does not matter and drawing a frame would only cost time.
    void setPlainPictures(bool plain);
    bool plainPictures() const;
    void setFramePainter(FramePainter painter);
    FramePainter framePainter() const;
    void setToneFrequency(double hertz);
    double toneFrequency() const;
    void setTimebase(std::optional<HostTimebase> timebase);

    // Stops every running stream with an error, as when its display goes away.
    void failRunningStreams(const std::string& message);
    int runningStreams() const;
    // The stream made last, while it lives.
    std::shared_ptr<SimulatedCaptureStream> newestStream() const;

    // Paints frame `frameNumber` of `display` into `frame` (BGRA).
    void render(PixelBuffer& frame, const CaptureDisplay& display, std::uint64_t frameNumber, bool showsCursor,
                bool preservesAspectRatio) const;

    void streamStarted(const std::shared_ptr<SimulatedCaptureStream>& stream);
    void streamStopped(const SimulatedCaptureStream* stream);

private:
    SimulatedScreen() = default;

    mutable std::mutex mutex_;
    bool allowed_ = true;
    int accessRequests_ = 0;
    std::map<DisplayID, bool> wideGamut_;
    std::map<DisplayID, std::pair<int, int>> modes_;
    bool contentFails_ = false;
    bool addOutputFails_ = false;
    std::function<void()> startHook_;
    std::optional<Point> cursor_;
    ScreenScene scene_ = ScreenScene::desktop;
    DesktopScene desktop_;
    bool still_ = false;
    bool plain_ = false;
    FramePainter painter_;
    double tone_ = 440;
    std::optional<HostTimebase> timebase_ = HostTimebase{1, 1};
    std::vector<std::weak_ptr<SimulatedCaptureStream>> running_;
    std::weak_ptr<SimulatedCaptureStream> newest_;
};

}  // namespace kavri
