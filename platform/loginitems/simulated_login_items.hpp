#pragma once

#include "platform/loginitems/login_item_service.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace kavri {

// The simulated login-item database of this process, which tests set up and inspect: the
// registered helpers, whether the user still has to allow new ones, refusals to come and how
// often the settings pane was opened.
class SimulatedLoginItems {
public:
    struct Item {
        LoginItemStatus status = LoginItemStatus::notRegistered;
        bool needsApproval = false;  // a registration lands in requiresApproval
        bool refuse = false;         // the next registrations and unregistrations fail
        int registrations = 0;
        int unregistrations = 0;
        int settingsOpened = 0;
    };

    static SimulatedLoginItems& shared();

    Item item(const std::string& identifier) const;
    void change(const std::string& identifier, const std::function<void(Item&)>& change);
    void reset();

private:
    friend class SimulatedLoginItemService;
    mutable std::mutex mutex_;
    std::map<std::string, Item> items_;
};

}  // namespace kavri
