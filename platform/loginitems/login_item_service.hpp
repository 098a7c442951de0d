#pragma once

#include <memory>
#include <string>

namespace kavri {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The system's login-item registration of one helper program, by its identifier.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    virtual LoginItemStatus status() const = 0;
    // Both throw std::runtime_error with the system's text when the system refuses.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    // Opens the Login Items pane of the system settings.
    virtual void openSystemSettingsLoginItems() = 0;

    // The login item for `identifier` on this machine.
    static std::shared_ptr<LoginItemService> loginItem(const std::string& identifier);
};

}  // namespace kavri
