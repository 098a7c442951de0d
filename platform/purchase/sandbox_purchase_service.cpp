/*
 * Serves products from a local file, and purchases and updates from scripted outcomes. A call
 * works out its result at once, counters included, and then posts it to the queue instead of
 * calling the completion directly. Purchases and pushed updates draw their transaction ids from
 * one shared counter. The service holds update listeners weakly while the handle returned by
 * updates() owns them, so dropping the handle stops delivery. No lock guards this state, so calls
 * belong on the service's queue.
 */
#include "platform/purchase/sandbox_purchase_service.hpp"

#include "core/strict_json.hpp"

#include <fstream>
#include <sstream>

namespace kavri {

struct SandboxPurchaseService::Listener {
    std::function<void(StoreTransaction)> onUpdate;
    std::function<void()> onEnd;
};

class SandboxPurchaseService::Subscription final : public PurchaseUpdates {
public:
    explicit Subscription(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}

private:
    // The lasting owner of the listener. Once it goes, blocks that are already queued find their
    // weak pointer empty and do nothing.
    std::shared_ptr<Listener> listener_;
};

namespace {

constexpr std::uintmax_t maximumFileBytes = 1 << 20;

std::vector<StoreProduct> readProducts(const std::filesystem::path& file) {
    std::error_code error;
    // The error_code overloads report failure without throwing. file_size then returns the largest
    // uintmax_t, so a file that vanishes between the two checks is refused as too large.
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > maximumFileBytes) {
        throw KavriError::invalid("Products unavailable");
    }
    std::ifstream stream(file, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    StrictJson json("Products unavailable");
    // With exceptions off, malformed text gives a discarded value. That is not an array either, so
    // the next check covers both bad syntax and a wrong top-level type.
    auto list = StrictJson::Json::parse(text.str(), nullptr, false);
    if (!list.is_array()) throw json.failure();
    std::vector<StoreProduct> products;
    for (const auto& entry : list) {
        json.object(entry);
        products.push_back({json.text(json.need(entry, "id")), json.text(json.need(entry, "name")),
                            json.text(json.need(entry, "price"))});
    }
    return products;
}

}  // namespace

SandboxPurchaseService::SandboxPurchaseService(Queue& queue, std::filesystem::path productsFile)
    : queue_(queue), productsFile_(std::move(productsFile)) {}

// The requested ids are ignored and the whole list is answered, so callers must filter it. The
// file is read again on each request that is not scripted to fail, so edits show without a
// restart.
void SandboxPurchaseService::products(const std::vector<std::string>&, std::function<void(ProductsAnswer)> done) {
    ++productRequests_;
    ProductsAnswer answer = PurchaseError{false, "Products unavailable"};
    // After failProductRequests(2), two requests keep the failure preset above and the third reads
    // the file.
    if (failingProductRequests_ > 0) {
        --failingProductRequests_;
    } else {
        try {
            answer = readProducts(productsFile_);
        } catch (const KavriError& error) {
            answer = PurchaseError{false, error.what()};
        }
    }
    queue_.post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void SandboxPurchaseService::purchase(const std::string& productID, std::function<void(PurchaseAnswer)> done) {
    auto found = answers_.find(productID);
    // Looking up with find keeps products without a scripted answer out of the map.
    Answer answer = found == answers_.end() ? Answer::verified : found->second;
    PurchaseAnswer result;
    switch (answer) {
    case Answer::verified:
    case Answer::unverified:
        // Among purchases, just the successes use up an id: success, cancellation, success gives
        // ids 1 and 2.
        result = PurchaseResult{PurchaseResult::Kind::success,
                                StoreTransaction{nextTransaction_++, productID, answer == Answer::verified}};
        break;
    case Answer::userCancelled: result = PurchaseResult{PurchaseResult::Kind::userCancelled, std::nullopt}; break;
    case Answer::pending: result = PurchaseResult{PurchaseResult::Kind::pending, std::nullopt}; break;
    case Answer::other: result = PurchaseResult{PurchaseResult::Kind::other, std::nullopt}; break;
    case Answer::cancelledError: result = PurchaseError{true, "Purchase cancelled"}; break;
    case Answer::error: result = PurchaseError{false, "Purchase failed"}; break;
    }
    queue_.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

void SandboxPurchaseService::finish(const StoreTransaction& transaction) { finished_.push_back(transaction.id); }

std::unique_ptr<PurchaseUpdates> SandboxPurchaseService::updates(std::function<void(StoreTransaction)> onUpdate,
                                                                 std::function<void()> onEnd) {
    auto listener = std::make_shared<Listener>(Listener{std::move(onUpdate), std::move(onEnd)});
    listeners_.push_back(listener);
    return std::make_unique<Subscription>(std::move(listener));
}

StoreTransaction SandboxPurchaseService::pushUpdate(const std::string& productID, bool verified) {
    StoreTransaction transaction{nextTransaction_++, productID, verified};
    for (const auto& weak : listeners_) {
        // The weak pointer is locked when the block runs, not when it is posted. The locked
        // pointer also keeps the callbacks alive if onUpdate destroys its own handle.
        queue_.post([weak, transaction] {
            if (auto listener = weak.lock()) listener->onUpdate(transaction);
        });
    }
    return transaction;
}

void SandboxPurchaseService::endUpdates() {
    for (const auto& weak : listeners_) {
        queue_.post([weak] {
            if (auto listener = weak.lock()) listener->onEnd();
        });
    }
    // Later pushes no longer reach these listeners, and a second endUpdates() does not end them
    // again. Blocks already posted carry their own weak pointers and are unaffected.
    listeners_.clear();
}

}  // namespace kavri
