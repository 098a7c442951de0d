/*
 * Turns the purchase service's answers into tip offers and tip outcomes. The source built here
 * holds two functions: one asks for the products, sorts them and gives each offer its own buy
 * action, the other listens for transactions that complete outside those actions. Both routes end
 * in the same settling step, so finishing a transaction and judging its verification happen in one
 * place. Both functions share ownership of the service.
 */
#include "KavriMac/device/tips/tip_jar.hpp"

#include <algorithm>

namespace kavri {

bool TipJar::isTip(std::string_view productID) {
    return std::find(productIDs.begin(), productIDs.end(), productID) != productIDs.end();
}

TipPurchaseOutcome tipPurchaseOutcome(const PurchaseError& thrown) {
    return thrown.userCancelled ? TipPurchaseOutcome::cancelled : TipPurchaseOutcome::failed;
}

TipSource::TipSource(Products products, Completions completions)
    : products(std::move(products)), completions(std::move(completions)) {
    // The parameters carry the members' names and have been moved from, so the check must go
    // through `this`. The default stream calls `onEnd` before it returns and hands back a null
    // handle, which the caller must be ready for.
    if (!this->completions) {
        this->completions = [](std::function<void(TipPurchaseOutcome)>, std::function<void()> onEnd) {
            onEnd();
            return std::shared_ptr<void>();
        };
    }
}

namespace {

// Finishes the transaction, verified or not; only a verified one thanks.
TipPurchaseOutcome settle(PurchaseService& service, const StoreTransaction& transaction) {
    service.finish(transaction);
    return transaction.verified ? TipPurchaseOutcome::thanked : TipPurchaseOutcome::failed;
}

TipPurchaseOutcome outcomeOf(PurchaseService& service, const PurchaseService::PurchaseAnswer& answer) {
    if (const auto* thrown = std::get_if<PurchaseError>(&answer)) return tipPurchaseOutcome(*thrown);
    const auto& result = std::get<PurchaseResult>(answer);
    switch (result.kind) {
    case PurchaseResult::Kind::success:
        // A success without a transaction leaves nothing to finish or verify, so it counts as
        // failed.
        return result.transaction ? settle(service, *result.transaction) : TipPurchaseOutcome::failed;
    case PurchaseResult::Kind::userCancelled: return TipPurchaseOutcome::cancelled;
    case PurchaseResult::Kind::pending: return TipPurchaseOutcome::pending;
    case PurchaseResult::Kind::other: break;
    }
    return TipPurchaseOutcome::failed;
}

// In `TipJar::productIDs` order, the first product of each identifier; others are dropped.
std::vector<StoreProduct> ordered(const std::vector<StoreProduct>& answer) {
    std::vector<StoreProduct> products;
    // Walking the identifiers instead of the answer fixes the order and drops repeats: an answer
    // of large, small, small gives small, large.
    for (auto id : TipJar::productIDs) {
        auto found = std::find_if(answer.begin(), answer.end(), [id](const StoreProduct& p) { return p.id == id; });
        if (found != answer.end()) products.push_back(*found);
    }
    return products;
}

}  // namespace

TipSource TipSource::appStore(std::shared_ptr<PurchaseService> service) {
    auto products = [service](ProductsDone done) {
        std::vector<std::string> ids(TipJar::productIDs.begin(), TipJar::productIDs.end());
        service->products(ids, [service, done = std::move(done)](PurchaseService::ProductsAnswer answer) {
            if (std::holds_alternative<PurchaseError>(answer)) {
                // No value means the request failed; an answer without any known tip gives an
                // empty list instead.
                done(std::nullopt);
                return;
            }
            std::vector<TipProduct> tips;
            for (auto& product : ordered(std::get<std::vector<StoreProduct>>(answer))) {
                // The identifier is copied into the action because `product` ends with the loop,
                // while the purchase may be asked for much later.
                auto buy = [service, id = product.id](std::function<void(TipPurchaseOutcome)> finished) {
                    service->purchase(id, [service, finished = std::move(finished)](
                                              PurchaseService::PurchaseAnswer result) {
                        finished(outcomeOf(*service, result));
                    });
                };
                tips.push_back({{product.id, product.displayName, product.displayPrice}, std::move(buy)});
            }
            done(std::move(tips));
        });
    };
    auto completions = [service](std::function<void(TipPurchaseOutcome)> onOutcome, std::function<void()> onEnd) {
        std::shared_ptr<PurchaseUpdates> updates = service->updates(
            [service, onOutcome = std::move(onOutcome)](StoreTransaction transaction) {
                // Updates for other products belong to someone else: neither finished nor told.
                if (!TipJar::isTip(transaction.productID)) return;
                onOutcome(settle(*service, transaction));
            },
            std::move(onEnd));
        return std::shared_ptr<void>(updates);
    };
    return TipSource(std::move(products), std::move(completions));
}

}  // namespace kavri
