#pragma once

#include "core/queue.hpp"
#include "platform/ads/support_ad_services.hpp"

#include <map>
#include <string>
#include <vector>

namespace kavri {

// The ad services of this machine: no ad network, so by default there is no ad unit and the
// flow does nothing. Tests set the answers, count failures and hold a call open to act while it
// waits. Every member appends its name to `calls()`. Use on its queue only.
class SimulatedAdServices final : public SupportAdServices {
public:
    // `queue` must outlive the services.
    explicit SimulatedAdServices(Queue& queue) : queue_(queue) {}

    bool hasAdUnit() const override;
    TrackingAuthorization trackingAuthorization() const override;
    void prepareTrackingRequest(std::function<void()> done) override;
    void requestTrackingAuthorization(std::function<void(TrackingAuthorization)> done) override;
    void updateConsentInfo(std::function<void(bool)> done) override;
    void gatherConsent(std::function<void(AdConsent)> done) override;
    void presentPrivacyOptionsForm(std::function<void(bool)> done) override;
    void startAds(std::function<void()> done) override;
    void loadInterstitial(bool personalized, std::function<void(std::optional<ShowAction>)> done) override;

    struct Script {
        bool hasAdUnit = false;
        TrackingAuthorization status = TrackingAuthorization::notDetermined;
        TrackingAuthorization answer = TrackingAuthorization::denied;  // of the tracking question
        int consentUpdateFailures = 0;
        AdConsent consent{true, false};
        bool privacyRequiredAfterForm = false;
        int loadFailures = 0;
        bool showFails = false;
    };
    Script script;

    // A held member keeps its completion until `release` (its name as in `calls()`).
    void hold(const std::string& member) { held_[member]; }
    void release(const std::string& member);
    bool waiting(const std::string& member) const;

    const std::vector<std::string>& calls() const { return calls_; }
    // The `personalized` argument of each load.
    const std::vector<bool>& loads() const { return loads_; }
    int shows() const { return shows_; }

private:
    void complete(const std::string& member, std::function<void()> completion);

    Queue& queue_;
    mutable std::vector<std::string> calls_;
    std::vector<bool> loads_;
    int shows_ = 0;
    std::map<std::string, std::vector<std::function<void()>>> held_;
};

}  // namespace kavri
