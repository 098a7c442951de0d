#pragma once

#include "platform/purchase/purchase_service.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// Three consumable tips that only thank the makers: a purchase unlocks and records nothing.
struct TipJar {
    static constexpr std::array<std::string_view, 3> productIDs = {
        "com.quendrall.sollavine.tip.small",
        "com.quendrall.sollavine.tip.medium",
        "com.quendrall.sollavine.tip.large",
    };
    static bool isTip(std::string_view productID);
};

struct TipOffer {
    std::string id;
    std::string name;
    std::string price;
    bool operator==(const TipOffer&) const = default;
};

enum class TipPurchaseOutcome { thanked, pending, cancelled, failed };

// `cancelled` for the service's user-cancelled error, `failed` for any other.
TipPurchaseOutcome tipPurchaseOutcome(const PurchaseError& thrown);

struct TipProduct {
    using Buy = std::function<void(std::function<void(TipPurchaseOutcome)> done)>;
    TipOffer offer;
    Buy buy;
};

// Where tips come from. Completions of both actions run on the owner's main queue.
struct TipSource {
    using ProductsDone = std::function<void(std::optional<std::vector<TipProduct>>)>;  // none: failed
    using Products = std::function<void(ProductsDone done)>;
    // Starts the stream of outcomes of purchases that complete outside `buy`; `onEnd` when it
    // ends. Destroying the returned handle stops the stream.
    using Completions = std::function<std::shared_ptr<void>(std::function<void(TipPurchaseOutcome)> onOutcome,
                                                            std::function<void()> onEnd)>;

    Products products;
    Completions completions;

    // `completions` defaults to a stream that ends at once.
    explicit TipSource(Products products, Completions completions = {});

    // The source over the platform's purchase service, which must outlive the source.
    static TipSource appStore(std::shared_ptr<PurchaseService> service);
};

}  // namespace kavri
