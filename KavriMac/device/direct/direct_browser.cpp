/*
 * Keeps one service browse running and turns its records into a host list for the owner. The
 * public calls do their work on the queue, which is what guards browser_, latest_ and pairedIDs_
 * without a lock. Records pass from the ServiceBrowser to results(), which stores them, and on to
 * publish(), which parses them against the paired ids and calls onChange. The stored copy lets a
 * change of paired ids publish again without waiting for the network.
 */
#include "KavriMac/device/direct/direct_browser.hpp"

#include "core/queue_wait.hpp"
#include "platform/network/service_registry.hpp"

namespace kavri {

std::shared_ptr<DirectBrowser> DirectBrowser::make(std::shared_ptr<Queue> queue, std::set<Uuid> pairedIDs,
                                                   DirectFeature::Environment environment,
                                                   std::shared_ptr<ServiceRegistry> registry) {
    // The constructor is private, so make_shared cannot be used. Shared ownership is required,
    // because the queued work calls shared_from_this().
    return std::shared_ptr<DirectBrowser>(
        new DirectBrowser(std::move(queue), std::move(pairedIDs), std::move(environment), std::move(registry)));
}

DirectBrowser::DirectBrowser(std::shared_ptr<Queue> queue, std::set<Uuid> pairedIDs,
                             DirectFeature::Environment environment, std::shared_ptr<ServiceRegistry> registry)
    : queue_(std::move(queue)),
      environment_(std::move(environment)),
      registry_(registry ? std::move(registry) : ServiceRegistry::shared()),
      pairedIDs_(std::move(pairedIDs)) {}

void DirectBrowser::start() {
    queue_->post([self = shared_from_this()] {
        // A second start() while a browse runs changes nothing.
        if (!DirectFeature::enabled(self->environment_) || self->browser_) return;
        auto browser = ServiceBrowser::make(self->registry_, std::string(DirectTXT::service));
        self->browser_ = browser;
        // The browser keeps this handler and is itself kept by this object, so a strong reference
        // to either would form a cycle.
        std::weak_ptr<DirectBrowser> weak = self;
        std::weak_ptr<ServiceBrowser> weakBrowser = browser;
        browser->setResultsHandler([weak, weakBrowser](const std::vector<ServiceRecord>& records) {
            auto owner = weak.lock();
            auto reporting = weakBrowser.lock();
            if (owner && reporting) owner->results(reporting, records);
        });
        browser->start(self->queue_);
    });
}

void DirectBrowser::stop() {
    queue_->post([self = shared_from_this()] {
        // browser_ is emptied before the cancel, so a late report fails the identity check in
        // results().
        if (auto stopping = std::exchange(self->browser_, nullptr)) stopping->cancel();
        self->latest_.clear();
    });
}

void DirectBrowser::updatePairedIDs(std::set<Uuid> ids) {
    queue_->post([self = shared_from_this(), ids = std::move(ids)]() mutable {
        self->pairedIDs_ = std::move(ids);
        // Without a browse the new ids are only stored and apply to the next publish.
        if (self->browser_) self->publish(self->latest_);
    });
}

void DirectBrowser::consume(Records records) {
    // These records are not kept in latest_, so updatePairedIDs() will not publish them again.
    queue_->post([self = shared_from_this(), records = std::move(records)] { self->publish(records); });
}

bool DirectBrowser::isBrowsing() const {
    bool browsing = false;
    // The caller waits until the work has run, so `this` outlives it.
    runAndWait(*queue_, [this, &browsing] { browsing = browser_ != nullptr; });
    return browsing;
}

void DirectBrowser::results(const std::shared_ptr<ServiceBrowser>& from, const std::vector<ServiceRecord>& records) {
    // A stopped or replaced browse reports nothing more.
    if (from != browser_) return;
    latest_.clear();
    for (const auto& record : records) latest_.emplace_back(record.txt, record.endpoint);
    publish(latest_);
}

void DirectBrowser::publish(const Records& records) {
    auto hosts = DirectTXT::parse(records, pairedIDs_);
    // Calls a copy, so the handler may replace or clear onChange while it runs.
    if (auto changed = onChange) changed(hosts);
}

}  // namespace kavri
