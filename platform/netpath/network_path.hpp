#pragma once

#include "core/queue.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace kavri {

// The machine's current network path as the system describes it.
struct NetworkPath {
    enum class Status { satisfied, unsatisfied, requiresConnection };

    Status status = Status::unsatisfied;
    bool usesWifi = false;
    bool usesCellular = false;
    bool usesWiredEthernet = false;
    bool isExpensive = false;

    bool operator==(const NetworkPath&) const = default;
};

// Watches the network path over all interfaces.
class NetworkPathMonitor {
public:
    using Update = std::function<void(const NetworkPath& path)>;

    virtual ~NetworkPathMonitor() = default;

    // Reports on `queue`: the current path first, then every change. Call once; the monitor
    // keeps reporting while it lives.
    virtual void start(std::shared_ptr<Queue> queue, Update update) = 0;

    // The monitor of this machine.
    static std::shared_ptr<NetworkPathMonitor> make();
};

// The path the kernel shows below `root` ("/" on this machine): the interfaces that carry a
// default route (proc/net/route, proc/net/ipv6_route) and are up, typed by sys/class/net.
NetworkPath readNetworkPath(const std::filesystem::path& root);

// A monitor that reads the kernel's tables below `root` every `interval` seconds and reports
// when the path changed.
std::shared_ptr<NetworkPathMonitor> makeKernelPathMonitor(std::filesystem::path root, double interval);

}  // namespace kavri
