#pragma once

#include "core/queue.hpp"
#include "platform/purchase/purchase_service.hpp"

#include <filesystem>
#include <map>
#include <memory>

namespace kavri {

// The purchase service of this machine: products come from a local JSON file (a list of
// {"id", "name", "price"}, answered as it stands: its order, duplicates and all), and purchases
// and updates are scripted. Use it on its queue only.
class SandboxPurchaseService final : public PurchaseService {
public:
    enum class Answer {
        verified,        // success with a verified transaction
        unverified,      // success whose verification failed
        userCancelled,   // the result says the user cancelled
        pending,         // the purchase waits for approval
        other,           // a result of another kind
        cancelledError,  // the call fails with the user-cancelled error
        error,           // the call fails with another error
    };

    // `queue` must outlive the service.
    SandboxPurchaseService(Queue& queue, std::filesystem::path productsFile);

    void products(const std::vector<std::string>& ids, std::function<void(ProductsAnswer)> done) override;
    void purchase(const std::string& productID, std::function<void(PurchaseAnswer)> done) override;
    void finish(const StoreTransaction& transaction) override;
    std::unique_ptr<PurchaseUpdates> updates(std::function<void(StoreTransaction)> onUpdate,
                                             std::function<void()> onEnd) override;

    // The next `count` product requests fail.
    void failProductRequests(int count) { failingProductRequests_ = count; }
    // How purchases of `productID` end (verified unless set).
    void setAnswer(const std::string& productID, Answer answer) { answers_[productID] = answer; }
    // Delivers a transaction update to every listener, and ends the updates.
    StoreTransaction pushUpdate(const std::string& productID, bool verified);
    void endUpdates();

    int productRequests() const { return productRequests_; }
    const std::vector<std::uint64_t>& finished() const { return finished_; }

private:
    struct Listener;
    class Subscription;

    Queue& queue_;
    std::filesystem::path productsFile_;
    int failingProductRequests_ = 0;
    int productRequests_ = 0;
    std::uint64_t nextTransaction_ = 1;
    std::map<std::string, Answer> answers_;
    std::vector<std::uint64_t> finished_;
    std::vector<std::weak_ptr<Listener>> listeners_;
};

}  // namespace kavri
