/*
 * Holds the offers and the phase that an observer shows, and moves them along as loads and
 * purchases answer. `start` attaches the listener for outside purchases and then runs `load`,
 * which fills the offers that `tip` looks up. Callbacks hold the store weakly, so a late answer
 * finds it gone and just reports that it is done. Results reach the observer through `setPhase`,
 * whether they come from a purchase or from the listener.
 */
#include "KavriMac/device/tips/tip_store.hpp"

namespace kavri {

// The constructor is private, and `weak_from_this` works just for an object owned by a shared
// pointer, so stores are made here.
std::shared_ptr<TipStore> TipStore::make(Queue& main, TipSource source, std::vector<double> retryDelays,
                                         Sleep sleep) {
    return std::shared_ptr<TipStore>(new TipStore(main, std::move(source), std::move(retryDelays), std::move(sleep)));
}

TipStore::TipStore(Queue& main, TipSource source, std::vector<double> retryDelays, Sleep sleep)
    : source_(std::move(source)), retryDelays_(std::move(retryDelays)),
      sleep_(sleep ? std::move(sleep) : queueSleep(main)) {}

void TipStore::setPhase(Phase phase) {
    phase_ = std::move(phase);
    if (onChange) onChange();
}

void TipStore::setPhase(TipPurchaseOutcome outcome) {
    switch (outcome) {
    case TipPurchaseOutcome::thanked: setPhase({Phase::Kind::thanked, {}}); break;
    case TipPurchaseOutcome::pending: setPhase({Phase::Kind::pending, {}}); break;
    // A cancelled purchase shows no message and goes straight back to the offers.
    case TipPurchaseOutcome::cancelled: setPhase({Phase::Kind::ready, {}}); break;
    case TipPurchaseOutcome::failed: setPhase({Phase::Kind::failed, {}}); break;
    }
}

void TipStore::start(std::function<void()> done) {
    if (!completions_) {
        // The store owns the listener's handle, so a strong capture could keep the two alive
        // through each other.
        std::weak_ptr<TipStore> weak = weak_from_this();
        completions_ = source_.completions(
            [weak](TipPurchaseOutcome outcome) {
                if (auto self = weak.lock()) self->setPhase(outcome);
            },
            [] {});
        // A stream that ended at once leaves no handle; keep a marker so the listener starts once.
        if (!completions_) completions_ = std::make_shared<int>(0);
    }
    load(std::move(done));
}

void TipStore::load(std::function<void()> done, Cancellation cancellation) {
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    if (!offers_.empty()) {
        finish();
        return;
    }
    // Each load takes a new number, and an answer with an older one is dropped. If load 2 starts
    // while load 1 waits, load 1 finds `loads_` at 2 and finishes without touching the phase.
    int generation = ++loads_;
    // A load begun while unavailable keeps that phase until offers arrive, so the display does not
    // flip back to loading.
    if (phase_.kind != Phase::Kind::unavailable) setPhase({Phase::Kind::loading, {}});

    std::weak_ptr<TipStore> weak = weak_from_this();
    auto attempt = [weak, generation, cancellation, finish](std::size_t index, std::function<void()> next) {
        auto self = weak.lock();
        if (!self || cancellation.isCancelled() || self->loads_ != generation) {
            finish();
            return;
        }
        // With the four default delays, index 4 is the last attempt.
        bool last = index == self->retryDelays_.size();
        self->source_.products([weak, generation, cancellation, finish, next = std::move(next),
                                last](std::optional<std::vector<TipProduct>> products) {
            auto self = weak.lock();
            if (!self || self->loads_ != generation) {
                finish();
                return;
            }
            if (products && !products->empty()) {
                // Both containers are filled before `setPhase`, so the observer sees the new
                // offers together with the ready phase.
                self->products_.clear();
                self->offers_.clear();
                for (auto& product : *products) {
                    self->offers_.push_back(product.offer);
                    self->products_.emplace(product.offer.id, std::move(product));  // the first stays
                }
                self->setPhase({Phase::Kind::ready, {}});
                finish();
                return;
            }
            if (cancellation.isCancelled()) {
                finish();
                return;
            }
            if (last) {
                self->setPhase({Phase::Kind::unavailable, {}});
                finish();
                return;
            }
            next();
        });
    };
    retryAfterDelays(retryDelays_, sleep_, cancellation, std::move(attempt), finish, finish);
}

void TipStore::tip(const std::string& id, std::function<void()> done) {
    auto found = products_.find(id);
    if (found == products_.end()) {
        if (done) done();
        return;
    }
    setPhase({Phase::Kind::buying, id});
    std::weak_ptr<TipStore> weak = weak_from_this();
    found->second.buy([weak, done = std::move(done)](TipPurchaseOutcome outcome) {
        // The store may be gone by now; `done` still runs, so the caller is not left waiting.
        if (auto self = weak.lock()) self->setPhase(outcome);
        if (done) done();
    });
}

void TipStore::dismissMessage() {
    if (!offers_.empty()) setPhase({Phase::Kind::ready, {}});
}

}  // namespace kavri
