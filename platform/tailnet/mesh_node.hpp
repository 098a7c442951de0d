#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavri {

// A failure of the mesh library; its text is what the library reports.
class MeshError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using MeshClock = std::chrono::steady_clock;

struct MeshPeerStatus {
    std::string id;  // stable node identifier
    std::string hostName;
    std::int64_t userID = 0;
    std::vector<std::string> tags;
    bool online = false;
    std::vector<std::string> addresses;  // tailnet addresses, first is the primary
    std::string currentAddress;          // direct address in use, "" when none
    std::string relay;                   // relay region code
    std::int64_t rxBytes = 0;
    std::int64_t txBytes = 0;
    std::optional<std::chrono::system_clock::time_point> lastHandshake;
};

struct MeshSelfStatus {
    std::string id;
    std::string hostName;
    std::int64_t userID = 0;
    std::vector<std::string> tags;
    std::string homeRelay;
    std::vector<std::string> addresses;
};

struct MeshStatus {
    std::string backendState;  // "NoState", "NeedsLogin", "NeedsMachineAuth", "Stopped", "Starting", "Running"
    std::string authURL;
    std::optional<MeshSelfStatus> self;
    std::vector<MeshPeerStatus> peers;
};

struct MeshUserProfile {
    std::int64_t id = 0;
    std::string loginName;
};

struct MeshWhoIs {
    std::optional<MeshPeerStatus> node;
    std::optional<MeshUserProfile> profile;
};

struct MeshPrefs {
    std::string hostName;
    std::string controlURL;
    std::vector<std::string> advertiseTags;
    bool wantRunning = false;
};

struct MeshStartOptions {
    MeshPrefs prefs;
    std::string authKey;
};

// One state notification; either part may be absent.
struct MeshNotify {
    std::optional<std::string> errorMessage;
    std::optional<std::string> state;
};

// A stream of notifications, beginning with the current state.
class MeshWatch {
public:
    virtual ~MeshWatch() = default;
    // The next notification, waiting until `deadline`. Throws MeshError when the deadline passes
    // ("context deadline exceeded"), when the watch was closed, or when the node went away.
    virtual MeshNotify next(MeshClock::time_point deadline) = 0;
    // Ends a wait in next() from any thread.
    virtual void close() = 0;
};

// The node's local control client. Every call may be made from any thread; each throws MeshError
// on failure and returns by `deadline`.
class MeshLocalClient {
public:
    virtual ~MeshLocalClient() = default;
    virtual MeshStatus status(MeshClock::time_point deadline) = 0;
    // `address` is "ip:port" (IPv6 in brackets).
    virtual MeshWhoIs whoIs(const std::string& address, MeshClock::time_point deadline) = 0;
    virtual MeshPrefs prefs() = 0;
    virtual void start(const MeshStartOptions& options, MeshClock::time_point deadline) = 0;
    virtual void startLoginInteractive(MeshClock::time_point deadline) = 0;
    virtual void logout(MeshClock::time_point deadline) = 0;
    virtual std::unique_ptr<MeshWatch> watch(MeshClock::time_point deadline) = 0;
};

// The embeddable mesh node: a node of the tailnet inside this process.
class MeshNode {
public:
    // printf-style sinks receive finished single lines.
    using LogSink = std::function<void(const std::string& line)>;

    struct Options {
        std::filesystem::path stateFolder;
        std::string hostName;
        LogSink verboseLog;
        LogSink userLog;
        // The control plane's folder; when empty, KAVRI_TAILNET_CONTROL, else "control" in the
        // state folder.
        std::filesystem::path controlFolder;
    };

    virtual ~MeshNode() = default;

    // Starts the node once; every call waits for that start and returns its error ("" on success).
    virtual std::string start() = 0;
    // Only after start() has returned. Ends the node's tailnet listeners.
    virtual void close() = 0;

    // A listener on the tailnet only, at `port`, on `executor`. Throws MeshError.
    virtual boost::asio::ip::tcp::acceptor listen(const boost::asio::any_io_executor& executor,
                                                  std::uint16_t port) = 0;
    // A socket ready to connect from this node to `address` (a tailnet address), and the endpoint
    // to connect to. Throws MeshError when the node has not started or `address` is not a tailnet
    // address.
    struct Dial {
        boost::asio::ip::tcp::socket socket;
        boost::asio::ip::tcp::endpoint endpoint;
    };
    virtual Dial prepareDial(const boost::asio::any_io_executor& executor, const std::string& address,
                             std::uint16_t port) = 0;

    virtual MeshLocalClient& localClient() = 0;
    virtual std::string hostName() const = 0;
};

// The mesh node of this machine's build.
std::shared_ptr<MeshNode> makeMeshNode(MeshNode::Options options);

}  // namespace kavri
