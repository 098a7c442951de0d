#pragma once

#include "KavriMac/direct/direct_feature.hpp"
#include "KavriMac/direct/direct_txt.hpp"
#include "core/queue.hpp"

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace kavri {

class ServiceBrowser;
class ServiceRegistry;
struct ServiceRecord;

// Finds hosts that advertise the direct route on the local network and hands the owner the
// whole valid list, sorted by id, each time the results change. Browses only while the
// environment switches the route on. All state lives on its queue; onChange is called there.
class DirectBrowser : public std::enable_shared_from_this<DirectBrowser> {
public:
    using Records = std::vector<std::pair<DirectTXT::Record, NetworkEndpoint>>;

    // `registry`: where services are browsed; none: the machine's registry.
    static std::shared_ptr<DirectBrowser> make(std::shared_ptr<Queue> queue, std::set<Uuid> pairedIDs,
                                               DirectFeature::Environment environment = DirectFeature::processEnvironment(),
                                               std::shared_ptr<ServiceRegistry> registry = nullptr);

    // Set by the owner on the browser's queue.
    std::function<void(const std::vector<DirectHost>& hosts)> onChange;

    // The following only queue their work.
    void start();
    void stop();
    void updatePairedIDs(std::set<Uuid> ids);
    void consume(Records records);

    // Whether a browse runs (started and not stopped). From outside the browser's queue: waits
    // for the queue, so it answers after the work queued before it.
    bool isBrowsing() const;

private:
    DirectBrowser(std::shared_ptr<Queue> queue, std::set<Uuid> pairedIDs, DirectFeature::Environment environment,
                  std::shared_ptr<ServiceRegistry> registry);
    void results(const std::shared_ptr<ServiceBrowser>& from, const std::vector<ServiceRecord>& records);
    void publish(const Records& records);

    const std::shared_ptr<Queue> queue_;
    const DirectFeature::Environment environment_;
    const std::shared_ptr<ServiceRegistry> registry_;
    std::shared_ptr<ServiceBrowser> browser_;
    Records latest_;
    std::set<Uuid> pairedIDs_;
};

}  // namespace kavri
