/*
 * Plays the person at the Mac by passing each action on to the process-wide simulations of screen,
 * events, accessibility and workspace. It keeps no state of its own, so whatever is set here stays
 * in those shared objects.
 */
#include "platform/user/mac_user.hpp"

#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/events/simulated_events.hpp"
#include "platform/workspace/workspace.hpp"

namespace kavri {
namespace {

// The user of the simulated Mac acts on its simulations, as a real one acts on the system.
class SimulatedMacUser final : public MacUser {
public:
    void setScreenRecordingAllowed(bool allowed) override { SimulatedScreen::shared().setScreenCaptureAllowed(allowed); }

    void setAccessibilityAllowed(bool allowed) override {
        // Both simulations must change together, because one switch governs posting events and
        // reading elements.
        SimulatedEvents::shared().setTrusted(allowed);
        SimulatedAccessibility::shared().setTrusted(allowed);
    }

    std::optional<std::string> lastOpenedAddress() const override {
        auto opened = SimulatedWorkspace::shared().openedURLs();
        if (opened.empty()) return std::nullopt;
        return std::move(opened.back());
    }

    void showPicture(ScreenPicture picture) override {
        // An empty function has to be caught here: wrapped in the lambda below it would count as a
        // painter and throw when called.
        if (!picture) {
            SimulatedScreen::shared().setFramePainter(nullptr);
            return;
        }
        SimulatedScreen::shared().setFramePainter(
            [picture = std::move(picture)](PixelBuffer& frame, std::uint64_t) { picture(frame); });
    }

    void showScene(ScreenScene scene) override { SimulatedScreen::shared().setScene(scene); }
};

}  // namespace

MacUser& MacUser::current() {
    static SimulatedMacUser user;
    return user;
}

}  // namespace kavri
