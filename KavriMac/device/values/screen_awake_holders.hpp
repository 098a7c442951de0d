#pragma once

#include "core/uuid_text.hpp"

#include <set>

namespace kavri {

// Whether the device's screen stays awake: while at least one independent holder asks for it.
struct ScreenAwakeHolders {
    std::set<Uuid> holders;

    bool keepsAwake() const { return !holders.empty(); }
    // Returns `keepsAwake()` after the change.
    bool set(const Uuid& id, bool holding) {
        if (holding) {
            holders.insert(id);
        } else {
            holders.erase(id);
        }
        return keepsAwake();
    }
};

}  // namespace kavri
