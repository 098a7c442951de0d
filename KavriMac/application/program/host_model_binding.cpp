/*
 * Forwards the views' calls to the central model and its login-item controller, and gathers the
 * values of both into one state. Change notices from the two sources run through one shared
 * handler slot, which setOnChange fills, so a new handler needs no new registration.
 */
#include "KavriMac/application/program/host_model_binding.hpp"

#include "KavriMac/app/host_model.hpp"
#include "KavriMac/mesh/auto_launch_controller.hpp"
#include "platform/workspace/workspace.hpp"

namespace kavri {

// The model must not be null, as it is used at once. The notices capture the shared slot and not
// the binding itself, so they hold no pointer to this object.
HostModelBinding::HostModelBinding(std::shared_ptr<HostModel> model)
    : model_(std::move(model)), onChange_(std::make_shared<std::function<void()>>()) {
    // Both announce on the main thread; the handler is copied before it runs, as it may be reset.
    auto announce = [handler = onChange_] {
        // The slot is empty until setOnChange is first called, and a notice then does nothing.
        if (auto copy = *handler) copy();
    };
    // The property is dropped: a listener learns only that something changed and has to read
    // state() to see what.
    observer_ = model_->observe([announce](HostModel::Property) { announce(); });
    model_->autoLaunch().setOnChange(announce);
}

// The model is shared and can live on after the binding, so both registrations are undone here;
// the controller gets an empty handler in place of this one.
HostModelBinding::~HostModelBinding() {
    model_->stopObserving(observer_);
    model_->autoLaunch().setOnChange({});
}

// Builds a fresh copy on each call and keeps nothing, so a state handed out earlier does not
// follow later changes.
HostViewState HostModelBinding::state() const {
    const auto& model = *model_;
    const auto& autoLaunch = model_->autoLaunch();
    HostViewState state;
    state.status = model.status();
    state.networkState = model.networkState();
    state.authURL = model.authURL();
    state.running = model.running();
    state.frames = model.frames();
    state.connected = model.connected();
    state.devicesSummary = model.devicesSummary();
    state.inputs = model.inputs();
    state.note = model.note();
    state.screenAllowed = model.screenAllowed();
    state.inputAllowed = model.inputAllowed();
    state.accountError = model.accountError();
    state.switchingAccount = model.switchingAccount();
    state.loginRequestPending = model.loginRequestPending();
    state.useVirtualIPadDesktop = model.useVirtualIPadDesktop();
    state.signedInForUI = model.signedInForUI();
    state.openAtLogin = autoLaunch.openAtLogin();
    state.standby = autoLaunch.standby();
    state.autoLaunchProblem = autoLaunch.problem();
    return state;
}

void HostModelBinding::setOnChange(std::function<void()> onChange) { *onChange_ = std::move(onChange); }

void HostModelBinding::signIn() { model_->signIn(); }
void HostModelBinding::logoutFromTailnet() { model_->logoutFromTailnet(); }
void HostModelBinding::permission(bool accessibility) { model_->permission(accessibility); }
void HostModelBinding::retry() { model_->retry(); }
void HostModelBinding::quit() { model_->quit(); }
void HostModelBinding::setUseVirtualIPadDesktop(bool on) { model_->setUseVirtualIPadDesktop(on); }
void HostModelBinding::clearAccountError() { model_->clearAccountError(); }
void HostModelBinding::setOpenAtLogin(bool on) { model_->autoLaunch().setOpenAtLogin(on); }
void HostModelBinding::setStandby(bool on) { model_->autoLaunch().setStandby(on); }
void HostModelBinding::refreshAutoLaunch() { model_->autoLaunch().refresh(); }
void HostModelBinding::openURL(const std::string& url) { Workspace::shared().openURL(url); }

}  // namespace kavri
