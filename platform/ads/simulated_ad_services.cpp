/*
 * Plays the ad services from a script. The asynchronous calls work out their answer when they are
 * made, bind it into a completion and pass that to complete(), which posts it to the queue or
 * parks it while the member is held. The two plain queries answer at once and only note their
 * name.
 */
#include "platform/ads/simulated_ad_services.hpp"

namespace kavri {

std::shared_ptr<SupportAdServices> makeSupportAdServices(Queue& queue) {
    return std::make_shared<SimulatedAdServices>(queue);
}

void SimulatedAdServices::complete(const std::string& member, std::function<void()> completion) {
    calls_.push_back(member);
    auto held = held_.find(member);
    // The key alone marks a member as held; hold() creates it with an empty list.
    if (held != held_.end()) {
        held->second.push_back(std::move(completion));
        return;
    }
    queue_.post(std::move(completion));
}

void SimulatedAdServices::release(const std::string& member) {
    auto held = held_.find(member);
    if (held == held_.end()) return;
    auto completions = std::move(held->second);
    // The entry goes before the posting, so the member is no longer held and its later calls go
    // straight to the queue. Parked completions are posted in the order they came.
    held_.erase(held);
    for (auto& completion : completions) queue_.post(std::move(completion));
}

bool SimulatedAdServices::waiting(const std::string& member) const {
    auto held = held_.find(member);
    // A held member that nobody has called yet is not waiting.
    return held != held_.end() && !held->second.empty();
}

bool SimulatedAdServices::hasAdUnit() const {
    calls_.push_back("hasAdUnit");
    return script.hasAdUnit;
}

TrackingAuthorization SimulatedAdServices::trackingAuthorization() const {
    calls_.push_back("trackingAuthorization");
    return script.status;
}

void SimulatedAdServices::prepareTrackingRequest(std::function<void()> done) {
    complete("prepareTrackingRequest", std::move(done));
}

void SimulatedAdServices::requestTrackingAuthorization(std::function<void(TrackingAuthorization)> done) {
    // The status changes with the call, so trackingAuthorization() gives the new answer even while
    // this completion is held.
    script.status = script.answer;
    complete("requestTrackingAuthorization", [done = std::move(done), answer = script.answer] { done(answer); });
}

void SimulatedAdServices::updateConsentInfo(std::function<void(bool)> done) {
    // With consentUpdateFailures at 2, the first two calls report false and the third reports
    // true.
    bool updated = script.consentUpdateFailures <= 0;
    if (!updated) --script.consentUpdateFailures;
    complete("updateConsentInfo", [done = std::move(done), updated] { done(updated); });
}

void SimulatedAdServices::gatherConsent(std::function<void(AdConsent)> done) {
    complete("gatherConsent", [done = std::move(done), consent = script.consent] { done(consent); });
}

void SimulatedAdServices::presentPrivacyOptionsForm(std::function<void(bool)> done) {
    complete("presentPrivacyOptionsForm",
             [done = std::move(done), required = script.privacyRequiredAfterForm] { done(required); });
}

void SimulatedAdServices::startAds(std::function<void()> done) { complete("startAds", std::move(done)); }

void SimulatedAdServices::loadInterstitial(bool personalized, std::function<void(std::optional<ShowAction>)> done) {
    loads_.push_back(personalized);
    bool fails = script.loadFailures > 0;
    if (fails) --script.loadFailures;
    std::optional<ShowAction> show;
    if (!fails) {
        // The services outlive every flow that holds one of their ads.
        show = [this](std::function<void(bool)> shown) {
            // Counted when the ad is asked to show, even if showFails then makes it report false.
            // That setting is read here, not at load time.
            ++shows_;
            complete("show", [shown = std::move(shown), ok = !script.showFails] { shown(ok); });
        };
    }
    // The lambda is mutable so that it can move the ad out; an empty optional tells of a failed
    // load.
    complete("loadInterstitial", [done = std::move(done), show = std::move(show)]() mutable { done(std::move(show)); });
}

}  // namespace kavri
