#pragma once

#include "core/queue.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace kavri {

enum class TrackingAuthorization { notDetermined, restricted, denied, authorized };

struct AdConsent {
    bool canRequestAds = false;
    bool privacyOptionsRequired = false;
    bool operator==(const AdConsent&) const = default;
};

// The ad services the support flow drives, in the order it calls them. Every completion runs
// on the owner's main queue, never inside the call that started it, and every one arrives.
class SupportAdServices {
public:
    // Shows a loaded ad; `done(false)` when showing failed.
    using ShowAction = std::function<void(std::function<void(bool shown)> done)>;

    virtual ~SupportAdServices() = default;

    virtual bool hasAdUnit() const = 0;
    virtual TrackingAuthorization trackingAuthorization() const = 0;
    virtual void prepareTrackingRequest(std::function<void()> done) = 0;
    virtual void requestTrackingAuthorization(std::function<void(TrackingAuthorization)> done) = 0;
    // `done(false)` when the refresh failed.
    virtual void updateConsentInfo(std::function<void(bool updated)> done) = 0;
    virtual void gatherConsent(std::function<void(AdConsent)> done) = 0;
    // Whether privacy options are still required after the form.
    virtual void presentPrivacyOptionsForm(std::function<void(bool required)> done) = 0;
    virtual void startAds(std::function<void()> done) = 0;
    // One interstitial ad, or none when loading failed.
    virtual void loadInterstitial(bool personalized, std::function<void(std::optional<ShowAction>)> done) = 0;
};

// This machine's ad services (no ad unit). `queue` is the owner's main queue and must outlive them.
std::shared_ptr<SupportAdServices> makeSupportAdServices(Queue& queue);

}  // namespace kavri
