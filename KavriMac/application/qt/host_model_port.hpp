#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kavri {

// What the window and the menu-bar extra read of the central model, at one moment.
struct HostViewState {
    std::string status;
    std::string networkState;
    std::optional<std::string> authURL;
    bool running = false;
    std::int64_t frames = 0;
    bool connected = false;
    std::optional<std::string> devicesSummary;
    std::int64_t inputs = 0;
    std::string note;
    bool screenAllowed = false;
    bool inputAllowed = false;
    std::optional<std::string> accountError;
    bool switchingAccount = false;
    bool loginRequestPending = false;
    bool useVirtualIPadDesktop = true;
    bool signedInForUI = false;
    // The login-item options.
    bool openAtLogin = false;
    bool standby = false;
    std::optional<std::string> autoLaunchProblem;

    bool operator==(const HostViewState&) const = default;
};

// The views' road to the central model: its state, its change announcements and its actions.
// Main thread only.
class HostModelPort {
public:
    virtual ~HostModelPort() = default;

    virtual HostViewState state() const = 0;
    // Called after every change of the state; one observer.
    virtual void setOnChange(std::function<void()> onChange) = 0;

    virtual void signIn() = 0;
    virtual void logoutFromTailnet() = 0;
    virtual void permission(bool accessibility) = 0;
    virtual void retry() = 0;
    virtual void quit() = 0;
    virtual void setUseVirtualIPadDesktop(bool on) = 0;
    virtual void clearAccountError() = 0;
    virtual void setOpenAtLogin(bool on) = 0;
    virtual void setStandby(bool on) = 0;
    virtual void refreshAutoLaunch() = 0;
    // Opens a web page in the user's browser.
    virtual void openURL(const std::string& url) = 0;
};

}  // namespace kavri
