/*
 * Works out the machine's network path from the kernel's text files and polls it for changes.
 * readNetworkPath collects the interfaces with a default route, drops those that are not up and
 * merges the types of the rest into one path. The monitor runs it on the caller's queue, once at
 * the start and then on a timer, and calls the update only when the result differs from the
 * previous one.
 */
#include "platform/netpath/network_path.hpp"

#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kavri {
namespace {

// The kernel's tables are small; a file beyond this is cut, never read whole.
constexpr std::size_t maximumTableBytes = 1 << 20;
constexpr unsigned routeUp = 0x1;        // RTF_UP
constexpr unsigned hardwareEther = 1;    // ARPHRD_ETHER
constexpr unsigned hardwareRawIP = 519;  // ARPHRD_RAWIP: cellular modems

// A file that cannot be opened gives an empty text, the same as an empty file. Files under /proc
// report a size of 0, so the read asks for the limit and trims the text to what arrived.
std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string text(maximumTableBytes, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

std::vector<std::vector<std::string>> rows(const std::string& text) {
    std::vector<std::vector<std::string>> result;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;) row.push_back(word);
        if (!row.empty()) result.push_back(std::move(row));
    }
    return result;
}

// The whole word must parse: 0003 gives 3, while 3x, an empty word or a number too large for
// unsigned long gives none.
std::optional<unsigned> hexNumber(const std::string& text) {
    try {
        std::size_t used = 0;
        auto value = std::stoul(text, &used, 16);
        if (used != text.size()) return std::nullopt;
        return static_cast<unsigned>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Interfaces with an IPv4 or IPv6 default route that is up.
std::set<std::string> defaultRouteInterfaces(const std::filesystem::path& root) {
    std::set<std::string> names;
    auto v4 = rows(readText(root / "proc/net/route"));
    for (std::size_t index = 1; index < v4.size(); ++index) {  // the first row names the columns
        const auto& row = v4[index];
        if (row.size() < 8) continue;
        auto flags = hexNumber(row[3]);
        // Column 1 is the destination and column 7 the mask; both zero mean a default route. Flags
        // of 0003 contain the up bit, 0002 do not.
        if (row[1] == "00000000" && row[7] == "00000000" && flags && (*flags & routeUp)) names.insert(row[0]);
    }
    for (const auto& row : rows(readText(root / "proc/net/ipv6_route"))) {
        if (row.size() < 10) continue;
        auto flags = hexNumber(row[8]);
        // This table has no heading row. A destination of 32 zeros with prefix length 00 is the
        // default route; one on lo does not lead out of the machine.
        if (row[0] == std::string(32, '0') && row[1] == "00" && flags && (*flags & routeUp) && row[9] != "lo")
            names.insert(row[9]);
    }
    return names;
}

std::string firstLine(const std::filesystem::path& path) {
    auto text = readText(path);
    return text.substr(0, text.find('\n'));
}

}  // namespace

NetworkPath readNetworkPath(const std::filesystem::path& root) {
    NetworkPath path;
    for (const auto& name : defaultRouteInterfaces(root)) {
        // The name becomes one component of a path below, so a name that would point elsewhere is
        // skipped.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
        auto device = root / "sys/class/net" / name;
        auto state = firstLine(device / "operstate");
        // Drivers that do not maintain the state show unknown, so that counts as usable. A missing
        // file reads as empty and rules the interface out.
        if (state != "up" && state != "unknown") continue;
        path.status = NetworkPath::Status::satisfied;
        std::error_code ignored;
        auto type = firstLine(device / "type");
        auto uevent = readText(device / "uevent");
        // Wi-Fi and cellular are tested before the Ethernet type, because wireless interfaces
        // commonly report type 1 too and would count as wired. An interface that matches no branch
        // still makes the path satisfied, without a type.
        if (std::filesystem::exists(device / "wireless", ignored) || std::filesystem::exists(device / "phy80211", ignored)) {
            path.usesWifi = true;
        } else if (uevent.find("DEVTYPE=wwan") != std::string::npos || type == std::to_string(hardwareRawIP)) {
            path.usesCellular = true;
        } else if (type == std::to_string(hardwareEther)) {
            path.usesWiredEthernet = true;
        }
    }
    // The system marks cellular paths as expensive.
    path.isExpensive = path.usesCellular;
    return path;
}

namespace {

class KernelPathMonitor final : public NetworkPathMonitor, public std::enable_shared_from_this<KernelPathMonitor> {
public:
    KernelPathMonitor(std::filesystem::path root, double interval) : root_(std::move(root)), interval_(interval) {}
    // Can run on the queue, when the reference held by a running check is the last one.
    ~KernelPathMonitor() override {
        std::lock_guard lock(mutex_);
        if (timer_) timer_->cancel();
    }

    void start(std::shared_ptr<Queue> queue, Update update) override {
        // The queue and the timer get only a weak reference, so they do not keep the monitor
        // alive; once it is gone, a check returns without reporting.
        std::weak_ptr<KernelPathMonitor> weak = weak_from_this();
        auto check = [weak, update = std::move(update)] {
            auto self = weak.lock();
            if (!self) return;
            auto path = readNetworkPath(self->root_);
            if (self->last_ == path) return;  // touched only on the reporting queue
            self->last_ = path;
            update(path);
        };
        // Posted at once, so that the first report does not wait for a whole interval.
        queue->post(check);
        std::lock_guard lock(mutex_);
        timer_ = queue->every(interval_, check);
    }

private:
    const std::filesystem::path root_;
    const double interval_;
    // Empty until the first check. An empty optional differs from any path, so the first result is
    // reported even when it is unsatisfied.
    std::optional<NetworkPath> last_;
    std::mutex mutex_;
    TimerHandle timer_;
};

}  // namespace

std::shared_ptr<NetworkPathMonitor> makeKernelPathMonitor(std::filesystem::path root, double interval) {
    // The monitor must be owned by a shared pointer: without one, weak_from_this is empty and each
    // check would return at once.
    return std::make_shared<KernelPathMonitor>(std::move(root), interval);
}

std::shared_ptr<NetworkPathMonitor> NetworkPathMonitor::make() { return makeKernelPathMonitor("/", 1.0); }

}  // namespace kavri
