/*
 * Backs login-item calls with an in-process table. Each service object holds just an identifier
 * and forwards to the shared table, so services for the same identifier see the same state, and a
 * test can read or alter it there. Updates go through SimulatedLoginItems::change, which works on
 * a copy under the mutex and stores it only if the callback returns.
 */
#include "platform/loginitems/simulated_login_items.hpp"

#include <stdexcept>

namespace kavri {

class SimulatedLoginItemService final : public LoginItemService {
public:
    explicit SimulatedLoginItemService(std::string identifier) : identifier_(std::move(identifier)) {}

    LoginItemStatus status() const override { return SimulatedLoginItems::shared().item(identifier_).status; }

    void registerItem() override {
        SimulatedLoginItems::shared().change(identifier_, [](auto& item) {
            // Thrown before the counter and status move, so a refused attempt is not counted.
            if (item.refuse) throw std::runtime_error("The operation couldn't be completed. Operation not permitted");
            item.registrations += 1;
            item.status = item.needsApproval ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled;
        });
    }

    void unregisterItem() override {
        SimulatedLoginItems::shared().change(identifier_, [](auto& item) {
            if (item.refuse) throw std::runtime_error("The operation couldn't be completed. Operation not permitted");
            item.unregistrations += 1;
            item.status = LoginItemStatus::notRegistered;
        });
    }

    void openSystemSettingsLoginItems() override {
        SimulatedLoginItems::shared().change(identifier_, [](auto& item) { item.settingsOpened += 1; });
    }

private:
    std::string identifier_;
};

SimulatedLoginItems& SimulatedLoginItems::shared() {
    static SimulatedLoginItems items;
    return items;
}

SimulatedLoginItems::Item SimulatedLoginItems::item(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto found = items_.find(identifier);
    // An unknown identifier reads as a default Item, so its status is notRegistered, and no entry
    // is created.
    return found == items_.end() ? Item{} : found->second;
}

// The callback runs with mutex_ held, so it must not call item, change or reset, which lock the
// same mutex.
void SimulatedLoginItems::change(const std::string& identifier, const std::function<void(Item&)>& change) {
    std::lock_guard lock(mutex_);
    auto copy = items_[identifier];
    change(copy);  // a throwing change leaves the item as it was
    items_[identifier] = copy;
}

void SimulatedLoginItems::reset() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

std::shared_ptr<LoginItemService> LoginItemService::loginItem(const std::string& identifier) {
    return std::make_shared<SimulatedLoginItemService>(identifier);
}

}  // namespace kavri
