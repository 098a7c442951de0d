#pragma once

#include "core/queue.hpp"
#include "platform/network/network_parameters.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavri {

// One advertised DNS-SD service instance as a browse reports it: the instance name, the type
// ("_kavri._tcp"), where it is reached, and its TXT record.
struct ServiceRecord {
    using Txt = std::map<std::string, std::string>;

    std::string name;
    std::string type;
    NetworkEndpoint endpoint;
    Txt txt;

    bool operator==(const ServiceRecord&) const = default;
};

// DNS-SD advertise and browse in the default domain, simulated by a registry folder that the
// processes of one run share: each advertisement is one file, withdrawn when its handle goes or
// its process has ended. Safe from any thread.
class ServiceRegistry : public std::enable_shared_from_this<ServiceRegistry> {
public:
    static constexpr std::size_t maximumRecordBytes = 16384;

    // The machine's registry: the folder KAVRI_SERVICE_REGISTRY names, else "kavri-services-"
    // and the user id in the temporary folder. Advertisements are written only into folders this
    // user owns, reached without a symbolic link.
    static std::shared_ptr<ServiceRegistry> shared();
    // A registry of its own, for tests.
    static std::shared_ptr<ServiceRegistry> inFolder(std::filesystem::path folder);

    // A published service; withdrawn by `cancel()` or when the handle is destroyed.
    class Advertisement {
    public:
        ~Advertisement();
        Advertisement(const Advertisement&) = delete;
        Advertisement& operator=(const Advertisement&) = delete;
        // Replaces the TXT record; false when it could not be written (the old one stays).
        bool update(const ServiceRecord::Txt& txt);
        void cancel();
        const ServiceRecord& record() const { return record_; }

    private:
        friend class ServiceRegistry;
        Advertisement(std::shared_ptr<ServiceRegistry> registry, std::filesystem::path file, ServiceRecord record);

        std::shared_ptr<ServiceRegistry> registry_;
        std::filesystem::path file_;
        ServiceRecord record_;
        bool cancelled_ = false;
    };

    // Publishes a service of `type` at `endpoint`; an empty `name` takes the computer's name.
    // Throws KavriError "Invalid service type" for a type that is not "_name._tcp" or "_name._udp",
    // and "Service advertisement failed" when the record cannot be written.
    std::unique_ptr<Advertisement> advertise(const std::string& type, const std::string& name,
                                             const NetworkEndpoint& endpoint, const ServiceRecord::Txt& txt);
    // The services of `type` now published by live processes, in a stable order; records that
    // cannot be read are left out.
    std::vector<ServiceRecord> lookup(const std::string& type) const;

    // Called (on no particular thread) after every change this process makes; the handle stops it.
    using Observer = std::function<void()>;
    std::shared_ptr<void> observe(Observer observer);

    static bool isValidType(const std::string& type);

private:
    explicit ServiceRegistry(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void changed();

    const std::filesystem::path folder_;
    std::mutex lock_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

// A running browse for one service type. Started on its owner's queue; the results handler gets
// the complete current list there, first at start and then whenever it changes. Changes made
// in this process arrive at once; another process's are seen within `rescanInterval`.
class ServiceBrowser : public std::enable_shared_from_this<ServiceBrowser> {
public:
    using ResultsHandler = std::function<void(const std::vector<ServiceRecord>& results)>;
    static constexpr double rescanInterval = 1.0;

    static std::shared_ptr<ServiceBrowser> make(std::shared_ptr<ServiceRegistry> registry, std::string type);

    void setResultsHandler(ResultsHandler handler);
    void start(std::shared_ptr<Queue> queue);
    // No results are delivered afterwards. Idempotent.
    void cancel();

private:
    ServiceBrowser(std::shared_ptr<ServiceRegistry> registry, std::string type)
        : registry_(std::move(registry)), type_(std::move(type)) {}
    void rescan();

    const std::shared_ptr<ServiceRegistry> registry_;
    const std::string type_;
    std::shared_ptr<Queue> queue_;
    ResultsHandler handler_;
    std::shared_ptr<void> observation_;
    TimerHandle timer_;
    std::optional<std::vector<ServiceRecord>> last_;
    bool started_ = false;
    bool cancelled_ = false;
};

}  // namespace kavri
