#pragma once

#include "KavriMac/mesh/auto_launch_store.hpp"
#include "platform/loginitems/login_item_service.hpp"
#include "platform/notifications/notification_center.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavri {

// The two login-item options (open at login, standby while the application is off): kept in
// auto-launch.json, applied to the helper's login-item registration, and published for the
// toggles with a problem text. Marks the run unclean from creation until the application's
// will-terminate notification. Main thread only.
class AutoLaunchController {
public:
    static constexpr const char* fallbackBundleIdentifier = "com.quendrall.mornvale.mac";

    // The main bundle's identifier (or the fallback) followed by ".helper".
    static std::string helperIdentifier();

    // The default store, the helper's login item and the default notification centre.
    AutoLaunchController();
    // `notifications` must outlive the controller.
    AutoLaunchController(AutoLaunchStore store, std::shared_ptr<LoginItemService> helper,
                         NotificationCenter& notifications);

    bool openAtLogin() const { return openAtLogin_; }
    bool standby() const { return standby_; }
    const std::optional<std::string>& problem() const { return problem_; }
    // Called after every change of the published values.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    void refresh();
    void setOpenAtLogin(bool on);
    void setStandby(bool on);

private:
    bool registered(LoginItemStatus status) const { return status != LoginItemStatus::notRegistered; }
    void apply(const AutoLaunchSettings& settings);
    void changed();

    bool openAtLogin_ = false;
    bool standby_ = false;
    std::optional<std::string> problem_;
    AutoLaunchStore store_;
    AutoLaunchSettings settings_;
    std::shared_ptr<LoginItemService> helper_;
    std::unique_ptr<NotificationCenter::Token> termination_;
    std::function<void()> onChange_;
};

}  // namespace kavri
