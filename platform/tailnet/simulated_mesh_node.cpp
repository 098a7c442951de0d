// The mesh node of this machine: a node of a simulated tailnet whose addresses lie in
// 127.0.0.0/8. Its listeners and dials are real TCP on those addresses; sign-in, identities,
// peers and who-is go through the control plane folder that the processes of a run share.

#include "core/hex.hpp"
#include "core/regular_file.hpp"
#include "core/unique_fd.hpp"
#include "platform/tailnet/control_plane.hpp"
#include "platform/tailnet/mesh_node.hpp"
#include "platform/tailnet/simulated_tailnet.hpp"

#include <boost/asio/ip/address.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kavri {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The key file holds these bytes as lower-case hex, so 32 bytes become 64 characters and
// loadIdentity accepts no other length.
constexpr std::size_t identityBytes = 32;
// Longest sleep between two reads of the plane. Another process's change cannot signal a watch's
// condition variable, so a watch has to poll.
constexpr auto watchInterval = std::chrono::milliseconds(20);

// Reads errno at the moment of the call, so it belongs directly after the system call that failed.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The result of create_directories is ignored because the lstat below decides. Since lstat does
// not follow links, a symbolic link in the folder's place is refused even when it leads to a
// directory.
void preparePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw MeshError(systemError("state folder " + folder.string()));
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        throw MeshError(systemError("state folder " + folder.string()));
}

// The node's identity key: made once, kept in the state folder only, readable by the owner only.
std::string loadIdentity(const std::filesystem::path& stateFolder) {
    auto path = stateFolder / "node-identity.key";
    auto read = readRegularFile(path, 256);
    if (read.status == RegularFileRead::Status::read && read.bytes.size() == identityBytes * 2) return read.bytes;
    // A file that was read but has the wrong length ends here too, so a new key is made only when
    // none exists. The plane knows the node by the hash of this text, and a replaced key would
    // register a different node.
    if (read.status != RegularFileRead::Status::missing) throw MeshError("node identity unreadable");
    std::vector<std::uint8_t> key(identityBytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw MeshError("no random bytes");
    auto text = hexLower(key);
    // O_EXCL makes this fail when another process created the file after the read above, so an
    // existing identity is never overwritten.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw MeshError(systemError("node identity"));
    // A short write counts as a failure, and the key is synced before it is returned, so the plane
    // does not learn of an identity that a crash could still lose.
    if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(file.get()) != 0)
        throw MeshError(systemError("node identity"));
    return text;
}

// An address of this machine held by one node at a time, across every run on the machine.
class AddressClaim {
public:
    // The claim is the lock, not the file: files stay behind in the temporary folder and mean
    // nothing unlocked. The kernel drops the lock when the descriptor closes, also at process
    // exit, so a crashed run leaves no address taken.
    bool take(const std::string& address) {
        auto folder = std::filesystem::temp_directory_path() / "kavri-tailnet-addresses";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        UniqueFd file(::open((folder / address).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        // LOCK_NB turns an address in use into an immediate false, which lets enroll go on to
        // another one instead of waiting for its holder.
        if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
        file_ = std::move(file);
        return true;
    }
    void release() { file_.reset(); }

private:
    UniqueFd file_;
};

// `viewer` is the node whose handshakes are consulted. With null, as whoIs passes, lastHandshake
// and currentAddress stay empty.
MeshPeerStatus peerStatus(const ControlPlane::Node& node, const ControlPlane::Node* viewer) {
    MeshPeerStatus peer;
    peer.id = node.id;
    peer.hostName = node.hostName;
    peer.userID = node.user;
    peer.tags = node.tags;
    peer.online = node.online;
    peer.addresses = {node.address};
    peer.relay = ControlPlane::homeRelay;
    if (viewer) {
        if (auto found = viewer->handshakes.find(node.id); found != viewer->handshakes.end()) {
            // The plane stores fractional seconds, which do not convert implicitly to the clock's
            // integer ticks; 1.5 becomes the point 1500 ms after the epoch.
            peer.lastHandshake = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(found->second)));
            // A peer that went offline keeps its last handshake but shows no direct address.
            if (node.online) peer.currentAddress = node.address;
        }
    }
    return peer;
}

// The order matters: without a user the answer is NeedsLogin even if needsApproval is set, while
// user 7 with needsApproval gives NeedsMachineAuth. The online flag plays no part.
std::string backendState(const ControlPlane::Node& node) {
    if (node.user == 0) return "NeedsLogin";
    if (node.needsApproval) return "NeedsMachineAuth";
    return "Running";
}

class SimulatedMeshNode;

// Compares the node's record in the plane with what it last reported and turns each difference
// into one notification, errors ahead of states.
class SimulatedWatch : public MeshWatch {
public:
    SimulatedWatch(std::shared_ptr<ControlPlane> plane, std::string keyHash)
        : plane_(std::move(plane)), keyHash_(std::move(keyHash)) {
        auto node = plane_->node(keyHash_);
        if (!node) throw MeshError("node not registered");
        // Starts from the present count, so notices sent before the watch was opened are not
        // reported.
        notices_ = node->notices;
    }

    MeshNotify next(MeshClock::time_point deadline) override {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (closed_) throw MeshError("watch closed");
            auto node = plane_->node(keyHash_);
            if (!node) throw MeshError("node not registered");
            // Comparing counts instead of texts also catches a repeated message. Several notices
            // between two reads merge: going from 2 to 5 yields one notification with the latest
            // text.
            if (node->notices > notices_) {
                notices_ = node->notices;
                return MeshNotify{.errorMessage = node->lastNotice, .state = std::nullopt};
            }
            auto state = backendState(*node);
            // Nothing has been sent on the first pass, so the current state goes out at once. A
            // state that changes and changes back between two reads goes unseen.
            if (!sentState_ || state != *sentState_) {
                sentState_ = state;
                return MeshNotify{.errorMessage = std::nullopt, .state = state};
            }
            // Checked only after the plane was read, so news already there is delivered even when
            // the deadline has passed.
            if (MeshClock::now() >= deadline) throw MeshError("context deadline exceeded");
            // The wait gives up the mutex, which is when close() can get in. Early or spurious
            // wake-ups do no harm because the loop checks everything again.
            wake_.wait_until(lock, std::min(deadline, MeshClock::now() + watchInterval));
        }
    }

    // Setting the flag under the mutex keeps the wake-up from falling between next()'s check and
    // its wait. Closing is final: every later next() throws.
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wake_.notify_all();
    }

private:
    std::shared_ptr<ControlPlane> plane_;
    std::string keyHash_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closed_ = false;
    std::int64_t notices_ = 0;
    std::optional<std::string> sentState_;
};

// Node and local client are one object, so there are two start methods: the one without arguments
// brings the node up, the one with options only stores preferences and a pending key. Client calls
// pass through startedPlane() or ownAddress() first, except prefs().
class SimulatedMeshNode final : public MeshNode, public MeshLocalClient {
public:
    explicit SimulatedMeshNode(Options options) : options_(std::move(options)) {
        prefs_.hostName = options_.hostName;
        prefs_.wantRunning = true;
    }

    // The mutex is held for the whole start, so concurrent callers wait and then get the stored
    // result. A failed start is not tried again, because started_ is set before the work begins.
    std::string start() override {
        std::lock_guard lock(startMutex_);
        if (started_) return startError_;
        started_ = true;
        try {
            preparePrivateFolder(options_.stateFolder);
            // The folder must be prepared first, as the key may be created in it. Only the hash of
            // the key goes to the plane.
            keyHash_ = ControlPlane::sha256(loadIdentity(options_.stateFolder));
            plane_ = std::make_shared<ControlPlane>(ControlPlane::folderFor(options_.stateFolder, options_.controlFolder));
            // The address that take() accepts stays locked in claim_ for as long as the node is
            // up.
            auto node = plane_->enroll(keyHash_, options_.hostName, [&](const std::string& address) {
                return claim_.take(address);
            });
            plane_->update(keyHash_, [](ControlPlane::Node& self) { self.online = true; });
            address_ = node.address;
            // The sinks run under startMutex_ here, so they must not call back into methods that
            // take it, such as status() or listen().
            log(false, "engine: started, tailnet address " + address_);
            log(true, "state: " + backendState(node));
        } catch (const std::exception& error) {
            // The failure is returned as text, not thrown, and an address claimed before it is
            // freed for other nodes.
            startError_ = error.what();
            claim_.release();
        }
        return startError_;
    }

    void close() override {
        // Comes before the lock, so other calls on the node still work while a close is held.
        SimulatedTailnet::enter(SimulatedTailnet::Call::close, "", MeshClock::time_point::max());
        std::lock_guard lock(startMutex_);
        if (closed_ || !startError_.empty() || !started_) return;
        closed_ = true;
        try {
            plane_->update(keyHash_, [](ControlPlane::Node& self) { self.online = false; });
        } catch (const std::exception&) {
            // The plane going away leaves the node marked online; nothing else depends on it here.
        }
        // Reached even when the update threw, so the address becomes free in either case.
        claim_.release();
        log(false, "engine: closed");
    }

    // Each step runs only if the ones before it succeeded, so the message names the first failure.
    // Binding to the node's own address instead of all addresses lets several nodes on one machine
    // listen at the same port.
    tcp::acceptor listen(const asio::any_io_executor& executor, std::uint16_t port) override {
        auto address = ownAddress();
        tcp::endpoint endpoint(asio::ip::make_address_v4(address), port);
        tcp::acceptor acceptor(executor);
        boost::system::error_code error;
        acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error) throw MeshError("listen tcp " + address + ":" + std::to_string(port) + ": " + error.message());
        return acceptor;
    }

    Dial prepareDial(const asio::any_io_executor& executor, const std::string& address, std::uint16_t port) override {
        auto own = ownAddress();
        boost::system::error_code error;
        auto target = asio::ip::make_address(address, error);
        auto nodes = plane_->nodes();
        // Compares text, so the address must be spelled as the plane stores it. Offline nodes
        // count as known as well; connecting to them is left to fail on its own.
        bool known = !error && std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) { return node.address == address; });
        if (!known) throw MeshError("dial tcp " + address + ":" + std::to_string(port) + ": not a tailnet address");
        tcp::socket socket(executor);
        socket.open(tcp::v4(), error);
        // Binding the source makes the peer see this node's tailnet address, which is what its
        // whoIs looks up. Port 0 lets the system choose the port.
        if (!error) socket.bind(tcp::endpoint(asio::ip::make_address_v4(own), 0), error);
        if (error) throw MeshError("dial tcp " + address + ":" + std::to_string(port) + ": " + error.message());
        // Recorded when the dial is prepared, before the caller connects.
        plane_->noteHandshake(keyHash_, address);
        log(true, "tailnet-dial: dialing " + address + ":" + std::to_string(port));
        return Dial{std::move(socket), tcp::endpoint(target, port)};
    }

    MeshLocalClient& localClient() override { return *this; }
    std::string hostName() const override { return options_.hostName; }

    MeshStatus status(MeshClock::time_point) override {
        auto plane = startedPlane();
        MeshStatus status;
        // Self and peers come from this one snapshot, so they agree with each other.
        auto nodes = plane->nodes();
        auto self = std::find_if(nodes.begin(), nodes.end(), [&](const auto& node) { return node.keyHash == keyHash_; });
        if (self == nodes.end()) throw MeshError("node not registered");
        status.backendState = backendState(*self);
        status.authURL = self->user == 0 ? self->authURL : "";
        status.self = MeshSelfStatus{self->id, self->hostName, self->user, self->tags, ControlPlane::homeRelay, {self->address}};
        // Nodes without a user are left out; those waiting for approval already have one and are
        // listed.
        for (const auto& node : nodes)
            if (node.keyHash != keyHash_ && node.user != 0) status.peers.push_back(peerStatus(node, &*self));
        return status;
    }

    MeshWhoIs whoIs(const std::string& address, MeshClock::time_point deadline) override {
        auto plane = startedPlane();
        boost::system::error_code error;
        // Splitting at the last colon keeps IPv6 whole: "[::1]:443" gives "[::1]", then "::1"
        // without brackets. Text without a colon is taken entirely as the host.
        auto colon = address.rfind(':');
        auto host = address.substr(0, colon == std::string::npos ? address.size() : colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        auto ip = asio::ip::make_address(host, error);
        if (error) throw MeshError("invalid address " + address);
        // Waits before the nodes are read, so a held lookup answers with the plane as it is after
        // the release.
        SimulatedTailnet::enter(SimulatedTailnet::Call::whoIs, ip.to_string(), deadline);
        for (const auto& node : plane->nodes()) {
            if (node.address != ip.to_string()) continue;
            MeshWhoIs answer;
            answer.node = peerStatus(node, nullptr);
            if (node.user != 0)
                answer.profile = MeshUserProfile{node.user, plane->loginName(node.user).value_or("")};
            return answer;
        }
        throw MeshError("no match for IP:port");
    }

    MeshPrefs prefs() override {
        std::lock_guard lock(prefsMutex_);
        return prefs_;
    }

    void start(const MeshStartOptions& options, MeshClock::time_point) override {
        auto plane = startedPlane();
        {
            std::lock_guard lock(prefsMutex_);
            prefs_ = options.prefs;
        }
        // An empty key gives an empty hash, which clears a key left by an earlier start, so the
        // next sign-in uses an address instead.
        auto keyHash = options.authKey.empty() ? std::string() : ControlPlane::sha256(options.authKey);
        plane->update(keyHash_, [&](ControlPlane::Node& self) { self.pendingKeyHash = keyHash; });
        log(true, "state: backend restarted");
    }

    void startLoginInteractive(MeshClock::time_point) override {
        auto plane = startedPlane();
        auto self = plane->node(keyHash_);
        if (!self) throw MeshError("node not registered");
        if (!self->pendingKeyHash.empty()) {
            // The result is not checked: an unknown key leaves a notice on the node, which a watch
            // delivers as an error message.
            plane->useAuthKey(keyHash_);
        } else {
            plane->beginLogin(keyHash_);
        }
        log(true, "state: sign-in started");
    }

    void logout(MeshClock::time_point) override {
        startedPlane()->logout(keyHash_);
        log(true, "state: NeedsLogin after sign-out");
    }

    std::unique_ptr<MeshWatch> watch(MeshClock::time_point) override {
        return std::make_unique<SimulatedWatch>(startedPlane(), keyHash_);
    }

private:
    // Returns a shared pointer so that callers use the plane without holding startMutex_. Passing
    // this check also means start() has finished, so keyHash_ no longer changes and may be read
    // without the lock.
    std::shared_ptr<ControlPlane> startedPlane() {
        std::lock_guard lock(startMutex_);
        if (!started_ || !startError_.empty() || !plane_) throw MeshError("node not started");
        if (closed_) throw MeshError("node closed");
        return plane_;
    }

    std::string ownAddress() {
        std::lock_guard lock(startMutex_);
        if (!started_ || !startError_.empty()) throw MeshError("node not started");
        if (closed_) throw MeshError("node closed");
        return address_;
    }

    void log(bool verbose, const std::string& line) {
        const auto& sink = verbose ? options_.verboseLog : options_.userLog;
        if (sink) sink(verbose ? "[v1] " + line : line);
    }

    Options options_;
    std::mutex startMutex_;
    // Means that a start was attempted; it succeeded only if startError_ is empty too.
    bool started_ = false;
    bool closed_ = false;
    std::string startError_;
    std::string keyHash_;
    std::string address_;
    std::shared_ptr<ControlPlane> plane_;
    AddressClaim claim_;
    // Separate from startMutex_ and never held together with it, so prefs() answers even while a
    // start is running.
    std::mutex prefsMutex_;
    MeshPrefs prefs_;
};

}  // namespace

// Only builds the object; folders, identity and address are touched in start().
std::shared_ptr<MeshNode> makeMeshNode(MeshNode::Options options) {
    return std::make_shared<SimulatedMeshNode>(std::move(options));
}

}  // namespace kavri
