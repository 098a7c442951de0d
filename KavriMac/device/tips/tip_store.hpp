#pragma once

#include "KavriMac/device/tips/cancellation.hpp"
#include "KavriMac/device/tips/tip_jar.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kavri {

// The tip jar's observable model. Lives on the main queue: every method is called there and
// every completion comes back there. Releasing the store stops its completion listener; work
// still under way then ends without touching anything.
class TipStore : public std::enable_shared_from_this<TipStore> {
public:
    struct Phase {
        enum class Kind { buying, loading, unavailable, ready, thanked, pending, failed };
        Kind kind = Kind::loading;
        std::string buying;  // the tip being bought, with `buying`
        bool operator==(const Phase&) const = default;
    };

    static inline const std::vector<double> defaultRetryDelays = {2, 4, 8, 16};

    // `main` must outlive the store; `sleep` defaults to a wait on `main`'s clock.
    static std::shared_ptr<TipStore> make(Queue& main, TipSource source,
                                          std::vector<double> retryDelays = defaultRetryDelays, Sleep sleep = {});

    // Starts the completion listener once, then loads; `done` when the load ends.
    void start(std::function<void()> done = {});
    // Loads the offers with retries. Cancelling `cancellation` stops it at its next check.
    void load(std::function<void()> done = {}, Cancellation cancellation = {});
    // Buys the tip with that identifier; an identifier not loaded does nothing.
    void tip(const std::string& id, std::function<void()> done = {});
    // Leaves a result phase once offers are loaded.
    void dismissMessage();

    const std::vector<TipOffer>& offers() const { return offers_; }
    const Phase& phase() const { return phase_; }
    int loads() const { return loads_; }

    // Called after every change of `offers` or `phase`.
    std::function<void()> onChange;

private:
    TipStore(Queue& main, TipSource source, std::vector<double> retryDelays, Sleep sleep);

    void setPhase(Phase phase);
    void setPhase(TipPurchaseOutcome outcome);

    TipSource source_;
    std::vector<double> retryDelays_;
    Sleep sleep_;
    std::vector<TipOffer> offers_;
    Phase phase_;
    std::map<std::string, TipProduct> products_;
    std::shared_ptr<void> completions_;
    int loads_ = 0;
};

}  // namespace kavri
