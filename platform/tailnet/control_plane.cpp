/*
 * Keeps a tailnet's nodes, users, pending sign-ins and auth keys in one JSON file that several
 * processes can share. An operation on the plane opens a Transaction, which locks the folder and
 * loads everything, then edits that copy and calls commit() to replace the file. Returning or
 * throwing before commit() discards the edits. A node is created by enroll, gains a user through
 * beginLogin and completeLogin or through useAuthKey, and loses it again in logout. Node records
 * are tied to the hash of a key, which most calls take as their argument.
 */
#include "platform/tailnet/control_plane.hpp"

#include "core/atomic_file.hpp"
#include "core/hex.hpp"
#include "core/regular_file.hpp"
#include "core/unique_fd.hpp"
#include "platform/tailnet/mesh_node.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace kavri {

// The member names are the JSON keys, so renaming a member changes the file format. A field absent
// from a stored node takes its default value instead of failing the load.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ControlPlane::Node, keyHash, id, hostName, address, user, tags,
                                                online, needsApproval, authURL, pendingKeyHash, notices,
                                                lastNotice, handshakes)

namespace {

constexpr std::size_t maximumFileBytes = 8 * 1024 * 1024;

// Each byte becomes two digits, so randomHex(8) returns 16 characters.
std::string randomHex(std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw MeshError("no random bytes");
    return hexLower(buffer);
}

void prepareFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The error from create_directories is not examined because this check decides. lstat does not
    // follow a symlink at this path, so a link is refused even when it leads to a directory.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw MeshError("control plane folder unavailable: " + folder.string());
    if ((info.st_mode & 0777) != 0700) ::chmod(folder.c_str(), 0700);
}

// The whole plane, read and written under the folder's lock.
class Transaction {
public:
    explicit Transaction(const std::filesystem::path& folder)
        : folder_(folder), lock_(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        // The lock is taken before the read and held until destruction, so no other Transaction
        // can write between this load and its commit. It sits on a separate file because commit()
        // replaces control.json. flock also blocks between two opens in one process, so nesting
        // Transactions on one folder would hang.
        if (!lock_ || ::flock(lock_.get(), LOCK_EX) != 0)
            throw MeshError(std::string("control plane lock: ") + std::strerror(errno));
        // A missing file means a new, empty plane. A damaged or unreadable one throws, since
        // treating it as empty would let the next commit overwrite it.
        auto read = readRegularFile(folder_ / "control.json", maximumFileBytes);
        if (read.status == RegularFileRead::Status::read) {
            data = nlohmann::json::parse(read.bytes, nullptr, false);
            if (data.is_discarded() || !data.is_object()) throw MeshError("control plane damaged");
        } else if (read.status != RegularFileRead::Status::missing) {
            throw MeshError("control plane unreadable");
        } else {
            data = nlohmann::json::object();
        }
        for (const char* key : {"users", "logins", "keys"})
            if (!data.contains(key)) data[key] = nlohmann::json::object();
        if (!data.contains("nodes")) data["nodes"] = nlohmann::json::array();
        // Numbering starts at 1, which leaves 0 for a node without a user, as logout sets it.
        if (!data.contains("nextUser")) data["nextUser"] = 1;
        nodes = data["nodes"].get<std::vector<ControlPlane::Node>>();
    }

    // Edits go to the typed node list, so data["nodes"] is stale until it is refreshed here. The
    // destructor saves nothing.
    void commit() {
        data["nodes"] = nodes;
        writeFileAtomically(folder_ / "control.json", data.dump(), 0600);
    }

    // Returns the first match or null. The pointer leads into the vector, so adding a node can
    // invalidate it.
    ControlPlane::Node* find(const std::function<bool(const ControlPlane::Node&)>& match) {
        auto found = std::find_if(nodes.begin(), nodes.end(), match);
        return found == nodes.end() ? nullptr : &*found;
    }
    ControlPlane::Node* byKey(const std::string& keyHash) {
        return find([&](const auto& node) { return node.keyHash == keyHash; });
    }

    // Returns the login's id, assigning the next number to a new login: on an empty plane the
    // first gets 1 and nextUser becomes 2. The assignment lasts only if the caller commits.
    std::int64_t user(const std::string& login) {
        auto& users = data["users"];
        if (!users.contains(login)) {
            std::int64_t next = data["nextUser"].get<std::int64_t>();
            users[login] = next;
            data["nextUser"] = next + 1;
        }
        return users[login].get<std::int64_t>();
    }

    nlohmann::json data;
    std::vector<ControlPlane::Node> nodes;

private:
    std::filesystem::path folder_;
    UniqueFd lock_;
};

// Addresses outside 127.0.0.0/16, where the system's own loopback services (and 127.0.0.1) live.
std::string randomAddress() {
    std::uint8_t bytes[3];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw MeshError("no random bytes");
    // The remainder is 0...253, so this octet and the last one fall in 1...254: a byte of 0 gives
    // 1, 253 gives 254, and 254 wraps to 1. That avoids a second octet of 0 and a last octet of 0
    // or 255.
    int second = 1 + bytes[0] % 254;
    int last = 1 + bytes[2] % 254;
    return "127." + std::to_string(second) + "." + std::to_string(bytes[1]) + "." + std::to_string(last);
}

}  // namespace

ControlPlane::ControlPlane(std::filesystem::path folder) : folder_(std::move(folder)) { prepareFolder(folder_); }

std::filesystem::path ControlPlane::folderFor(const std::filesystem::path& stateFolder,
                                              const std::filesystem::path& chosen) {
    if (!chosen.empty()) return chosen;
    // An empty variable counts as unset and falls through to the state folder.
    if (const char* variable = std::getenv(folderVariable); variable && *variable) return variable;
    return stateFolder / "control";
}

std::string ControlPlane::sha256(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return hexLower(std::span<const std::uint8_t>(digest, length));
}

// Registers the node on first use, refreshes its host name and settles its address. `claim`
// accepts or rejects an address for the caller. It runs with the plane locked, so it must not call
// a ControlPlane on the same folder.
ControlPlane::Node ControlPlane::enroll(const std::string& keyHash, const std::string& hostName,
                                        const std::function<bool(const std::string&)>& claim) {
    Transaction plane(folder_);
    auto* node = plane.byKey(keyHash);
    if (!node) {
        Node fresh;
        fresh.keyHash = keyHash;
        fresh.id = "n" + randomHex(8);
        plane.nodes.push_back(std::move(fresh));
        // The pointer is taken after push_back, which may have moved the vector's elements.
        node = &plane.nodes.back();
    }
    node->hostName = hostName;
    auto taken = [&](const std::string& address) {
        return plane.find([&](const Node& other) { return other.keyHash != keyHash && other.address == address; });
    };
    // A stored address is kept as long as `claim` still accepts it, so a node normally returns at
    // the same one.
    if (node->address.empty() || !claim(node->address)) {
        for (int attempt = 0;; ++attempt) {
            // Attempts 0...999 each try one address. Throwing here leaves the file as it was,
            // without the new node or host name.
            if (attempt == 1000) throw MeshError("no free tailnet address");
            auto address = randomAddress();
            // Addresses of other nodes are ruled out first, so `claim` is not asked about them.
            if (!taken(address) && claim(address)) {
                node->address = address;
                break;
            }
        }
    }
    auto copy = *node;
    plane.commit();
    return copy;
}

std::optional<ControlPlane::Node> ControlPlane::node(const std::string& keyHash) const {
    Transaction plane(folder_);
    if (auto* node = plane.byKey(keyHash)) return *node;
    return std::nullopt;
}

std::vector<ControlPlane::Node> ControlPlane::nodes() const { return Transaction(folder_).nodes; }

// Returns false, without calling `change`, when no node has this key. `change` runs under the
// lock, so it must not use a ControlPlane on the same folder, and nothing is saved if it throws.
bool ControlPlane::update(const std::string& keyHash, const std::function<void(Node&)>& change) {
    Transaction plane(folder_);
    auto* node = plane.byKey(keyHash);
    if (!node) return false;
    change(*node);
    plane.commit();
    return true;
}

std::string ControlPlane::beginLogin(const std::string& keyHash) {
    Transaction plane(folder_);
    auto* node = plane.byKey(keyHash);
    if (!node) throw MeshError("node not registered");
    // The path is "/a/" plus 24 hex digits. It is stored without the host, which is the form
    // completeLogin looks up.
    auto path = "/a/" + randomHex(12);
    plane.data["logins"][path] = keyHash;
    node->authURL = std::string("https://") + loginHost + path;
    plane.commit();
    return node->authURL;
}

bool ControlPlane::useAuthKey(const std::string& keyHash) {
    Transaction plane(folder_);
    auto* node = plane.byKey(keyHash);
    if (!node) throw MeshError("node not registered");
    // The pending key is cleared whether or not it proves known, so one request tries it once.
    auto key = std::exchange(node->pendingKeyHash, "");
    auto& keys = plane.data["keys"];
    bool known = keys.contains(key);
    // An unknown key changes neither user, tags nor approval. It raises the notice count and
    // records the message, and that is committed too.
    if (!known) {
        node->notices += 1;
        node->lastNotice = "invalid key: unable to validate API key";
    } else {
        const auto& rule = keys[key];
        node->user = rule.value("user", std::int64_t{0});
        node->tags = rule.value("tags", std::vector<std::string>{});
        node->needsApproval = rule.value("approval", false);
        node->authURL.clear();
    }
    plane.commit();
    return known;
}

// Clears the sign-in but keeps the node's record, so its id, address and host name are still there
// when the same key enrolls again.
void ControlPlane::logout(const std::string& keyHash) {
    Transaction plane(folder_);
    auto* node = plane.byKey(keyHash);
    if (!node) throw MeshError("node not registered");
    node->user = 0;
    node->tags.clear();
    node->needsApproval = false;
    node->authURL.clear();
    node->pendingKeyHash.clear();
    auto& logins = plane.data["logins"];
    // A node can have several pending sign-ins, since each beginLogin adds a path. All are
    // removed, so their addresses stop working. erase returns the next entry, hence no increment
    // in that branch.
    for (auto entry = logins.begin(); entry != logins.end();) {
        if (entry.value() == keyHash)
            entry = logins.erase(entry);
        else
            ++entry;
    }
    plane.commit();
}

void ControlPlane::noteHandshake(const std::string& fromKeyHash, const std::string& toAddress) {
    Transaction plane(folder_);
    auto* from = plane.byKey(fromKeyHash);
    auto* to = plane.find([&](const Node& node) { return node.address == toAddress; });
    // Both pointers lead into the same vector, so comparing them detects a node reaching itself.
    // That case and unknown ends leave the file untouched.
    if (!from || !to || from == to) return;
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Each side stores the time, in seconds since the epoch, under the other's id.
    from->handshakes[to->id] = now;
    to->handshakes[from->id] = now;
    plane.commit();
}

std::string ControlPlane::completeLogin(const std::string& address, const std::string& login, bool requireApproval) {
    Transaction plane(folder_);
    std::string prefix = std::string("https://") + loginHost;
    // The trailing slash matters: without it, a longer host name that begins with loginHost would
    // pass. rfind from position 0 tests for a prefix.
    if (address.rfind(prefix + "/", 0) != 0) throw MeshError("not a sign-in address of this tailnet");
    auto path = address.substr(prefix.size());
    auto& logins = plane.data["logins"];
    if (!logins.contains(path)) throw MeshError("no pending sign-in at this address");
    auto keyHash = logins[path].get<std::string>();
    // Removing the path makes an address good for one sign-in. If the node turns out to be gone,
    // the throw below skips the commit and the entry stays in the file.
    logins.erase(path);
    auto* node = plane.byKey(keyHash);
    if (!node) throw MeshError("the node of this sign-in is gone");
    node->user = plane.user(login);
    node->tags.clear();
    node->needsApproval = requireApproval;
    node->authURL.clear();
    auto name = node->hostName;
    plane.commit();
    return name;
}

std::string ControlPlane::approve(const std::string& nodeName) {
    Transaction plane(folder_);
    // Accepts a host name, address or id. When nodes share a host name, the one enrolled first is
    // approved.
    auto* node = plane.find([&](const Node& node) {
        return node.hostName == nodeName || node.address == nodeName || node.id == nodeName;
    });
    if (!node) throw MeshError("no such node");
    node->needsApproval = false;
    auto name = node->hostName;
    plane.commit();
    return name;
}

std::string ControlPlane::makeAuthKey(const std::string& login, const std::vector<std::string>& tags,
                                      bool requireApproval) {
    Transaction plane(folder_);
    auto key = authKeyPrefix + randomHex(6) + "-" + randomHex(16);
    // The file holds the key's hash, not the key, so the return value is the one chance to obtain
    // it. useAuthKey finds this rule by comparing hashes. A new login gets its user id here,
    // before any node uses the key.
    plane.data["keys"][sha256(key)] = {{"user", plane.user(login)}, {"tags", tags}, {"approval", requireApproval}};
    plane.commit();
    return key;
}

std::optional<std::string> ControlPlane::loginName(std::int64_t user) const {
    Transaction plane(folder_);
    // Users are stored by login, so finding a name from an id takes a scan.
    for (const auto& [login, id] : plane.data["users"].items())
        if (id == user) return login;
    return std::nullopt;
}

}  // namespace kavri
