/*
 * Runs one ad flow at a time: ask for tracking permission, update and gather consent, start the ad
 * service if needed, then load an interstitial and show it. The steps are chained through service
 * callbacks that hold the flow weakly, so a pending call does not keep it alive. Cancellation is a
 * flag tested between steps; it ends retry waits early but does not interrupt a service call
 * already made.
 */
#include "KavriMac/device/tips/support_ad_flow.hpp"

namespace kavri {

// The flow must be owned by a `shared_ptr`, since its callbacks rely on `weak_from_this()`. An
// empty `sleep` selects waits on `main`.
std::shared_ptr<SupportAdFlow> SupportAdFlow::make(Queue& main, SupportAdServices& services,
                                                   std::vector<double> retryDelays, Sleep sleep) {
    return std::shared_ptr<SupportAdFlow>(
        new SupportAdFlow(services, std::move(retryDelays), sleep ? std::move(sleep) : queueSleep(main)));
}

SupportAdFlow::SupportAdFlow(SupportAdServices& services, std::vector<double> retryDelays, Sleep sleep)
    : services_(services), retryDelays_(std::move(retryDelays)), sleep_(std::move(sleep)) {}

void SupportAdFlow::setPhase(Phase phase) {
    phase_ = phase;
    if (onChange) onChange();
}

void SupportAdFlow::watch(std::function<void()> done) {
    // A call while a flow is running, or without an ad unit, also ends in `done`, so `done` does
    // not tell whether an ad was shown.
    if (phase_ != Phase::idle || !services_.hasAdUnit()) {
        if (done) done();
        return;
    }
    setPhase(Phase::preparing);
    Cancellation task;
    // Copies share one state, so cancelling through `current_` reaches the steps that were handed
    // `task`.
    current_ = task;
    std::weak_ptr<SupportAdFlow> weak = weak_from_this();
    run(task, [weak, done = std::move(done)] {
        // The flow is back at idle before the caller's `done` runs, so that callback can start a
        // new watch.
        if (auto self = weak.lock()) {
            self->current_.reset();
            self->setPhase(Phase::idle);
        }
        if (done) done();
    });
}

void SupportAdFlow::cancel() {
    // A cancel while a tracking or consent question is open is dropped, not postponed: the flow
    // goes on after the answer. Once the ad is showing, the phase test drops it too.
    if (asking_) return;
    if ((phase_ == Phase::preparing || phase_ == Phase::loading) && current_) current_->cancel();
}

void SupportAdFlow::run(Cancellation task, std::function<void()> done) {
    std::weak_ptr<SupportAdFlow> weak = weak_from_this();
    prepare(task, [weak, task, done](std::optional<bool> personalized) {
        auto self = weak.lock();
        // No value means that no ad may be requested, while false means an ad without
        // personalisation, so the optional itself is tested and not its content.
        if (!self || !personalized || task.isCancelled()) {
            done();
            return;
        }
        self->setPhase(Phase::loading);
        auto attempt = [weak, task, done, personalized = *personalized](std::size_t, std::function<void()> next) {
            auto self = weak.lock();
            if (!self || task.isCancelled()) {
                done();
                return;
            }
            self->services_.loadInterstitial(personalized, [weak, task, done, next = std::move(next)](
                                                                std::optional<SupportAdServices::ShowAction> show) {
                auto self = weak.lock();
                if (!show) {
                    if (self) {
                        // A cancelled task needs no test here: the retry wait sees the flag and
                        // ends in the same `done` as running out of attempts.
                        next();
                    } else {
                        done();
                    }
                    return;
                }
                // A cancel during the load discards the loaded ad. This is the last test, as the
                // showing phase can't be cancelled.
                if (!self || task.isCancelled()) {
                    done();
                    return;
                }
                self->setPhase(Phase::showing);
                // A show that fails is of no consequence: the flow ends either way.
                (*show)([done](bool) { done(); });
            });
        };
        retryAfterDelays(self->retryDelays_, self->sleep_, task, std::move(attempt), done, done);
    });
}

void SupportAdFlow::prepare(Cancellation task, std::function<void(std::optional<bool>)> done) {
    std::weak_ptr<SupportAdFlow> weak = weak_from_this();
    // Set before the call, so that an answer given from inside it still clears the flag.
    asking_ = true;
    authorizeTracking([weak, task, done = std::move(done)](TrackingAuthorization status) {
        auto self = weak.lock();
        if (!self) {
            done(std::nullopt);
            return;
        }
        self->asking_ = false;
        if (task.isCancelled()) {
            done(std::nullopt);
            return;
        }
        auto attempt = [weak, task, done, status](std::size_t, std::function<void()> next) {
            auto self = weak.lock();
            if (!self || task.isCancelled()) {
                done(std::nullopt);
                return;
            }
            self->services_.updateConsentInfo([weak, task, done, status, next = std::move(next)](bool updated) {
                auto self = weak.lock();
                if (!self) {
                    done(std::nullopt);
                } else if (updated) {
                    self->gather(task, status, done);
                } else {
                    next();
                }
            });
        };
        auto none = [done] { done(std::nullopt); };
        // The consent update and the ad load each get the full set of delays. Exhausted or
        // cancelled, this loop yields no value, which ends the flow.
        retryAfterDelays(self->retryDelays_, self->sleep_, task, std::move(attempt), none, none);
    });
}

void SupportAdFlow::gather(Cancellation task, TrackingAuthorization status,
                           std::function<void(std::optional<bool>)> done) {
    // Catches a cancel made during the consent update, before `asking_` shuts out further ones.
    if (task.isCancelled()) {
        done(std::nullopt);
        return;
    }
    std::weak_ptr<SupportAdFlow> weak = weak_from_this();
    asking_ = true;
    services_.gatherConsent([weak, task, status, done = std::move(done)](AdConsent consent) {
        auto self = weak.lock();
        if (!self) {
            done(std::nullopt);
            return;
        }
        self->asking_ = false;
        // Stored and announced ahead of the tests below, so the views learn of it even when no ad
        // follows.
        self->privacyOptionsRequired_ = consent.privacyOptionsRequired;
        if (self->onChange) self->onChange();
        if (!consent.canRequestAds || task.isCancelled()) {
            done(std::nullopt);
            return;
        }
        // Any status other than authorized still leads to an ad, just not a personalised one.
        bool personalized = status == TrackingAuthorization::authorized;
        if (self->didStartSDK_) {
            done(personalized);
            return;
        }
        self->services_.startAds([weak, done, personalized] {
            // Set only once the start has called back; later watches on this flow then skip it.
            if (auto self = weak.lock()) self->didStartSDK_ = true;
            done(personalized);
        });
    });
}

void SupportAdFlow::authorizeTracking(std::function<void(TrackingAuthorization)> done) {
    // The gate holds the waiting callbacks and exists only while a request is under way. A watch
    // and a privacy options call that overlap here share one request and both get its answer.
    if (trackingGate_) {
        trackingGate_->push_back(std::move(done));
        return;
    }
    trackingGate_.emplace();
    trackingGate_->push_back(std::move(done));
    std::weak_ptr<SupportAdFlow> weak = weak_from_this();
    auto answer = [weak](TrackingAuthorization status) {
        auto self = weak.lock();
        if (!self) return;
        // The gate is closed before the callbacks run, so one that asks again opens a new request
        // instead of adding to the list being walked.
        auto waiting = std::move(*self->trackingGate_);
        self->trackingGate_.reset();
        for (auto& callback : waiting) callback(status);
    };
    services_.prepareTrackingRequest([weak, answer] {
        auto self = weak.lock();
        if (!self) return;
        auto status = self->services_.trackingAuthorization();
        // A settled status is reused; the request is made only while it is undetermined.
        if (status != TrackingAuthorization::notDetermined) {
            answer(status);
            return;
        }
        self->services_.requestTrackingAuthorization(answer);
    });
}

// Passing through the tracking gate only sets the order: the form waits for the answer but comes
// up whatever it is. The phase and `asking_` stay untouched, so this can run beside a watch.
void SupportAdFlow::presentPrivacyOptions(std::function<void()> done) {
    std::weak_ptr<SupportAdFlow> weak = weak_from_this();
    authorizeTracking([weak, done = std::move(done)](TrackingAuthorization) {
        auto self = weak.lock();
        if (!self) {
            if (done) done();
            return;
        }
        self->services_.presentPrivacyOptionsForm([weak, done](bool required) {
            if (auto self = weak.lock()) {
                self->privacyOptionsRequired_ = required;
                if (self->onChange) self->onChange();
            }
            if (done) done();
        });
    });
}

}  // namespace kavri
