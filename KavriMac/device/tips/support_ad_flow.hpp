#pragma once

#include "KavriMac/device/tips/cancellation.hpp"
#include "platform/ads/support_ad_services.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kavri {

// Watching one interstitial ad on request, to support the makers: tracking permission, consent,
// starting the ad services once, loading with retries, showing. It unlocks and records nothing.
// Lives on the main queue: every method is called there and every completion comes back there.
class SupportAdFlow : public std::enable_shared_from_this<SupportAdFlow> {
public:
    enum class Phase { idle, preparing, loading, showing };

    static inline const std::vector<double> defaultRetryDelays = {1, 2};

    // `main` and `services` must outlive the flow; `sleep` defaults to a wait on `main`'s clock.
    static std::shared_ptr<SupportAdFlow> make(Queue& main, SupportAdServices& services,
                                               std::vector<double> retryDelays = defaultRetryDelays, Sleep sleep = {});

    bool hasAdUnit() const { return services_.hasAdUnit(); }
    bool isBusy() const { return phase_ != Phase::idle; }
    Phase phase() const { return phase_; }
    bool privacyOptionsRequired() const { return privacyOptionsRequired_; }

    // Runs the whole flow once; `done` when it is back in `idle` (or at once when it did not start).
    void watch(std::function<void()> done = {});
    // Stops a flow that is preparing or loading, unless a question may be on screen.
    void cancel();
    void presentPrivacyOptions(std::function<void()> done = {});

    // Called after every change of `phase` or `privacyOptionsRequired`.
    std::function<void()> onChange;

private:
    SupportAdFlow(SupportAdServices& services, std::vector<double> retryDelays, Sleep sleep);

    void setPhase(Phase phase);
    void run(Cancellation task, std::function<void()> done);
    void prepare(Cancellation task, std::function<void(std::optional<bool> personalized)> done);
    void gather(Cancellation task, TrackingAuthorization status, std::function<void(std::optional<bool>)> done);
    void authorizeTracking(std::function<void(TrackingAuthorization)> done);

    SupportAdServices& services_;
    std::vector<double> retryDelays_;
    Sleep sleep_;
    Phase phase_ = Phase::idle;
    bool privacyOptionsRequired_ = false;
    bool didStartSDK_ = false;
    std::optional<Cancellation> current_;
    // Callers waiting for the running tracking question; present while it runs.
    std::optional<std::vector<std::function<void(TrackingAuthorization)>>> trackingGate_;
    bool asking_ = false;
};

}  // namespace kavri
