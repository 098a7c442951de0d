/*
 * Keeps the phone's chosen mode in the user defaults, with a copy in a model that views can read
 * without touching storage. A selection goes to the store first, and the change it reports decides
 * whether the model's copy and callback follow.
 */
#include "KavriMac/device/surface/phone_mode.hpp"

#include <cassert>
#include <string>

namespace kavri {

std::string_view toString(PhoneMode mode) { return mode == PhoneMode::viewer ? "viewer" : "remote"; }

std::optional<PhoneMode> phoneModeFromString(std::string_view text) {
    if (text == "remote") return PhoneMode::remote;
    if (text == "viewer") return PhoneMode::viewer;
    return std::nullopt;
}

PhoneMode PhoneModeStore::mode() const {
    auto text = defaults_->string(storageKey);
    return text && *text == toString(PhoneMode::viewer) ? PhoneMode::viewer : PhoneMode::remote;
}

PhoneModeChange PhoneModeStore::select(PhoneMode mode) {
    PhoneModeChange change{this->mode(), mode};
    if (change.changed()) defaults_->set(storageKey, std::string(toString(mode)));
    return change;
}

PhoneModeModel::PhoneModeModel(Queue& main, PhoneModeStore store)
    : main_(main), store_(store), mode_(store_.mode()) {}

PhoneModeChange PhoneModeModel::select(PhoneMode mode) {
    assert(main_.isCurrent());
    auto change = store_.select(mode);
    if (change.changed()) {
        mode_ = change.to;
        // Copied before the call, so a handler that replaces `onChange` does not destroy the
        // function that is running.
        if (auto notify = onChange) notify();
    }
    return change;
}

}  // namespace kavri
