#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavri {

// The simulated tailnet's coordination server: users, nodes, pending sign-ins, auth keys and
// online flags, kept in one folder that every process of a run shares. Each change runs under an
// exclusive lock on the folder and replaces its file atomically. Throws MeshError.
class ControlPlane {
public:
    // The host of sign-in addresses; the application accepts sign-in addresses only there.
    static constexpr const char* loginHost = "login.tailnet.kavri.test";
    static constexpr const char* authKeyPrefix = "kvtnet-key-";
    static constexpr const char* homeRelay = "lo";
    // The environment variable that names the folder for every process of a run.
    static constexpr const char* folderVariable = "KAVRI_TAILNET_CONTROL";

    struct Node {
        std::string keyHash;  // SHA-256 of the node's identity key
        std::string id;       // stable identifier
        std::string hostName;
        std::string address;  // tailnet address in 127.0.0.0/8
        std::int64_t user = 0;
        std::vector<std::string> tags;
        bool online = false;
        bool needsApproval = false;
        std::string authURL;
        std::string pendingKeyHash;  // an auth key given to start, used at the next sign-in
        std::int64_t notices = 0;    // count of error messages sent to the node
        std::string lastNotice;
        std::map<std::string, double> handshakes;  // peer id -> seconds since the Unix epoch
    };

    // `folder` chosen by the caller; created 0700 when missing.
    explicit ControlPlane(std::filesystem::path folder);

    // The folder a node uses: `chosen`, else the environment variable, else one in its state folder.
    static std::filesystem::path folderFor(const std::filesystem::path& stateFolder,
                                           const std::filesystem::path& chosen);

    // Registers the node of `keyHash` (or refreshes its host name) and gives it an address that
    // `claim` accepts and no other node of the plane holds.
    Node enroll(const std::string& keyHash, const std::string& hostName,
                const std::function<bool(const std::string& address)>& claim);
    std::optional<Node> node(const std::string& keyHash) const;
    std::vector<Node> nodes() const;
    // Changes one node; false when it is not registered.
    bool update(const std::string& keyHash, const std::function<void(Node&)>& change);

    // A new pending sign-in address for the node: "https://" + loginHost + a path.
    std::string beginLogin(const std::string& keyHash);
    // Uses the node's pending auth key; false (with a notice to the node) when the key is unknown.
    bool useAuthKey(const std::string& keyHash);
    void logout(const std::string& keyHash);
    void noteHandshake(const std::string& fromKeyHash, const std::string& toAddress);

    // What a user's browser does at a sign-in address: signs the node in as `login`.
    // Returns the node's host name.
    std::string completeLogin(const std::string& address, const std::string& login, bool requireApproval);
    // Approves a node waiting for an administrator, named by host name, address or identifier.
    std::string approve(const std::string& nodeName);
    // A new auth key of `login` with the given tags and approval rule.
    std::string makeAuthKey(const std::string& login, const std::vector<std::string>& tags, bool requireApproval);

    std::optional<std::string> loginName(std::int64_t user) const;

    static std::string sha256(const std::string& text);

private:
    std::filesystem::path folder_;
};

}  // namespace kavri
