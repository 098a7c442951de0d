/*
 * Keeps three things in step: the stored login options, the helper's registration with the system
 * and the values shown by the toggles. A setter edits a copy of the settings and hands it to
 * apply(), which changes the registration first and stores the copy only when that worked.
 * refresh() then derives the shown values from both and reports through changed().
 */
#include "KavriMac/mesh/auto_launch_controller.hpp"

#include "core/localization.hpp"
#include "platform/bundle/bundle.hpp"

namespace kavri {

std::string AutoLaunchController::helperIdentifier() {
    std::optional<std::string> identifier;
    if (auto info = Bundle::main().infoDictionary()) identifier = info->text("CFBundleIdentifier");
    return identifier.value_or(fallbackBundleIdentifier) + ".helper";
}

AutoLaunchController::AutoLaunchController()
    : AutoLaunchController(AutoLaunchStore(), LoginItemService::loginItem(helperIdentifier()),
                           NotificationCenter::defaultCenter()) {}

AutoLaunchController::AutoLaunchController(AutoLaunchStore store, std::shared_ptr<LoginItemService> helper,
                                           NotificationCenter& notifications)
    : store_(std::move(store)), helper_(std::move(helper)) {
    settings_ = store_.settings();
    settings_.cleanQuit = false;  // until the application terminates normally
    // Saved at once, so a run that ends without the notification leaves the mark false for the
    // helper's relaunch rule to find.
    store_.save(settings_);
    // Holds a copy of the store, not the controller: it may run on any posting thread.
    termination_ = notifications.addObserver(applicationWillTerminateNotification, [store = store_](const std::string&) {
        // Read again rather than taken from the constructor, so options stored since then survive
        // this save.
        auto settings = store.settings();
        settings.cleanQuit = true;
        store.save(settings);
    });
    refresh();
}

void AutoLaunchController::refresh() {
    auto status = helper_->status();
    // A toggle shows on only when it is both wanted and registered: a stored true with
    // notRegistered shows off, while requiresApproval shows on together with the problem text.
    openAtLogin_ = settings_.openAtLogin && registered(status);
    standby_ = settings_.standby.value_or(false) && registered(status);
    problem_.reset();
    if ((settings_.openAtLogin || settings_.standby.value_or(false)) && status == LoginItemStatus::requiresApproval)
        problem_ = L("시스템 설정에서 카브리 로그인 항목을 허용해 주세요.");
    changed();
}

void AutoLaunchController::setOpenAtLogin(bool on) {
    auto settings = settings_;
    settings.openAtLogin = on;
    apply(settings);
}

void AutoLaunchController::setStandby(bool on) {
    auto settings = settings_;
    settings.standby = on;
    apply(settings);
}

void AutoLaunchController::apply(const AutoLaunchSettings& settings) {
    auto status = helper_->status();
    bool wanted = settings.openAtLogin || settings.standby.value_or(false);
    try {
        if (wanted && status != LoginItemStatus::enabled) {
            helper_->registerItem();
        } else if (!wanted && registered(status)) {
            helper_->unregisterItem();
        }
    } catch (const std::exception&) {
        // settings_ still holds the old options here, so the toggles return to them. refresh()
        // clears problem_, so the text must be set after it and announced by a second changed().
        refresh();
        problem_ = L("로그인 항목을 등록하지 못했어요.");
        changed();
        return;
    }
    settings_ = settings;
    store_.save(settings_);
    refresh();
    if (helper_->status() == LoginItemStatus::requiresApproval) helper_->openSystemSettingsLoginItems();
}

void AutoLaunchController::changed() {
    auto onChange = onChange_;  // the callback may replace itself
    if (onChange) onChange();
}

}  // namespace kavri
