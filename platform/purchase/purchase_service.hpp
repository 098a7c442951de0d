#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavri {

// The platform's in-app purchase service, as the tip jar uses it. Every completion runs on the
// queue the service was made with, never inside the call that started it.
struct StoreProduct {
    std::string id;
    std::string displayName;
    std::string displayPrice;  // localised
};

struct StoreTransaction {
    std::uint64_t id = 0;
    std::string productID;
    bool verified = false;  // whether the service could verify the transaction's signature
};

struct PurchaseError {
    bool userCancelled = false;
    std::string message;
};

struct PurchaseResult {
    enum class Kind { success, userCancelled, pending, other };
    Kind kind = Kind::other;
    std::optional<StoreTransaction> transaction;  // with success
};

// Delivery of transaction updates; destroying the handle stops it.
class PurchaseUpdates {
public:
    virtual ~PurchaseUpdates() = default;
};

class PurchaseService {
public:
    using ProductsAnswer = std::variant<std::vector<StoreProduct>, PurchaseError>;
    using PurchaseAnswer = std::variant<PurchaseResult, PurchaseError>;

    virtual ~PurchaseService() = default;

    // The products for `ids`; the answer may come in any order, hold duplicates or products
    // that were not asked for.
    virtual void products(const std::vector<std::string>& ids, std::function<void(ProductsAnswer)> done) = 0;
    // Purchases one product with no purchase options.
    virtual void purchase(const std::string& productID, std::function<void(PurchaseAnswer)> done) = 0;
    virtual void finish(const StoreTransaction& transaction) = 0;
    // Transactions that complete outside a purchase call, one by one, then `onEnd` when the
    // service ends the updates.
    virtual std::unique_ptr<PurchaseUpdates> updates(std::function<void(StoreTransaction)> onUpdate,
                                                     std::function<void()> onEnd) = 0;
};

}  // namespace kavri
