#pragma once

#include "core/queue.hpp"
#include "platform/defaults/user_defaults.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace kavri {

// What an iPhone does: serve as trackpad and keyboard, or show the host's picture.
enum class PhoneMode { remote, viewer };

std::string_view toString(PhoneMode mode);
std::optional<PhoneMode> phoneModeFromString(std::string_view text);

struct PhoneModeChange {
    PhoneMode from;
    PhoneMode to;

    bool changed() const { return from != to; }
    bool operator==(const PhoneModeChange&) const = default;
};

// The chosen mode in the user's defaults. Borrows `defaults`, which must outlive the store.
class PhoneModeStore {
public:
    static constexpr std::string_view storageKey = "phoneMode";

    explicit PhoneModeStore(UserDefaults& defaults = UserDefaults::standard()) : defaults_(&defaults) {}

    // Only the exact text "viewer" reads as viewer; nothing stored, or anything else, is remote.
    PhoneMode mode() const;
    // Writes only a real change, so a phone that never chose keeps no value at all.
    PhoneModeChange select(PhoneMode mode);

private:
    UserDefaults* defaults_;
};

// The mode the views bind to. Lives on the main queue, which must outlive it: every call is made
// there and `onChange` runs there.
class PhoneModeModel {
public:
    explicit PhoneModeModel(Queue& main, PhoneModeStore store = PhoneModeStore());

    PhoneMode mode() const { return mode_; }
    // Changes the published mode only when the store reports a change.
    PhoneModeChange select(PhoneMode mode);

    // Called after `mode` changed.
    std::function<void()> onChange;

private:
    Queue& main_;
    PhoneModeStore store_;
    PhoneMode mode_;
};

}  // namespace kavri
