#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.hpp"

namespace kavri {

struct RunningApplication {
    enum class ActivationPolicy { regular, accessory, prohibited };

    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;

    bool operator==(const RunningApplication&) const = default;
};

// One screen as the application toolkit describes it: its display number, and its frame and the
// part of it left by the menu bar and the Dock, in the toolkit's coordinates (origin at the
// bottom-left of the main screen, y growing upwards).
struct ScreenDescription {
    std::uint32_t number = 0;  // "NSScreenNumber"
    Rect frame;
    Rect visibleFrame;

    bool operator==(const ScreenDescription&) const = default;
};

struct OpenConfiguration {
    bool activates = true;

    bool operator==(const OpenConfiguration&) const = default;
};

// The running applications and the opening of URLs and applications, as the system code uses
// them. Application URLs are file URL texts. Open completions run on the workspace's own
// thread, at most once; an application without an error is success.
class Workspace {
public:
    using OpenCompletion = std::function<void(std::optional<RunningApplication> application,
                                              std::optional<std::string> error)>;

    // The process's shared workspace.
    static Workspace& shared();

    virtual ~Workspace() = default;

    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // The screens, the main screen first.
    virtual std::vector<ScreenDescription> screens() const = 0;
    // The running applications with that bundle identifier, in launch order.
    std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) const;
    virtual std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) const = 0;
    // Opens `url` with the application at `applicationURL`.
    virtual void open(std::string url, std::string applicationURL, OpenConfiguration configuration,
                      OpenCompletion completion) = 0;
    virtual void openApplication(std::string applicationURL, OpenConfiguration configuration,
                                 OpenCompletion completion) = 0;
    // Opens `url` in the user's default application for it (a web address in the browser, a
    // settings address in System Settings); false when no application takes it.
    virtual bool openURL(std::string url) = 0;
    // The major version of the operating system (15 for the fifteenth release).
    virtual int operatingSystemMajorVersion() const = 0;
    // The user's Accessibility display setting to reduce motion.
    virtual bool accessibilityDisplayShouldReduceMotion() const = 0;
};

// The applications of a simulated Mac, set up by tests. Open requests are recorded and answered
// at once or held until the test answers them.
class SimulatedWorkspace final : public Workspace {
public:
    struct OpenRequest {
        std::optional<std::string> url;  // none for opening an application
        std::string applicationURL;
        OpenConfiguration configuration;
    };
    enum class Answer { launch, fail, hold };

    static SimulatedWorkspace& shared();

    // No applications or screens, none frontmost, no application URLs, system 15, motion not
    // reduced, opens launch at once.
    void reset();

    void setApplications(std::vector<RunningApplication> applications);
    void setScreens(std::vector<ScreenDescription> screens);
    void setFrontmost(std::optional<std::int32_t> processIdentifier);
    void setApplicationURL(std::string bundleIdentifier, std::string url);
    void setOperatingSystemMajorVersion(int version);
    void setReduceMotion(bool reduce);
    void setAnswer(Answer answer);

    std::vector<OpenRequest> openRequests() const;
    // What openURL was given, in order.
    std::vector<std::string> openedURLs() const;
    std::size_t heldAnswers() const;
    // Answers the oldest held request.
    void answerHeld(std::optional<RunningApplication> application, std::optional<std::string> error);

    std::optional<RunningApplication> frontmostApplication() const override;
    std::vector<RunningApplication> runningApplications() const override;
    using Workspace::runningApplications;
    std::vector<ScreenDescription> screens() const override;
    std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) const override;
    void open(std::string url, std::string applicationURL, OpenConfiguration configuration,
              OpenCompletion completion) override;
    void openApplication(std::string applicationURL, OpenConfiguration configuration,
                         OpenCompletion completion) override;
    int operatingSystemMajorVersion() const override;
    bool accessibilityDisplayShouldReduceMotion() const override;
    bool openURL(std::string url) override;

private:
    SimulatedWorkspace();

    void request(OpenRequest request, OpenCompletion completion);

    mutable std::mutex mutex_;
    std::vector<RunningApplication> applications_;
    std::vector<ScreenDescription> screens_;
    std::optional<std::int32_t> frontmost_;
    std::vector<std::pair<std::string, std::string>> applicationURLs_;
    int osMajorVersion_ = 15;
    bool reduceMotion_ = false;
    Answer answer_ = Answer::launch;
    std::vector<OpenRequest> requests_;
    std::vector<std::string> openedURLs_;
    std::vector<OpenCompletion> held_;
    std::int32_t nextProcess_ = 5000;
};

}  // namespace kavri
