#pragma once

#include "KavriMac/application/qt/host_model_port.hpp"

#include <cstdint>
#include <memory>

namespace kavri {

class HostModel;

// The views' port onto the real central model and its login-item controller. Main thread; the
// model must outlive the binding.
class HostModelBinding final : public HostModelPort {
public:
    explicit HostModelBinding(std::shared_ptr<HostModel> model);
    ~HostModelBinding() override;

    HostViewState state() const override;
    void setOnChange(std::function<void()> onChange) override;

    void signIn() override;
    void logoutFromTailnet() override;
    void permission(bool accessibility) override;
    void retry() override;
    void quit() override;
    void setUseVirtualIPadDesktop(bool on) override;
    void clearAccountError() override;
    void setOpenAtLogin(bool on) override;
    void setStandby(bool on) override;
    void refreshAutoLaunch() override;
    void openURL(const std::string& url) override;

private:
    std::shared_ptr<HostModel> model_;
    std::uint64_t observer_;
    std::shared_ptr<std::function<void()>> onChange_;
};

}  // namespace kavri
