// The C boundary of the mesh node: the handle table and the exported functions. No exception
// leaves this file; every fault becomes the JSON failure the callers expect.

#include "mesh-node/trx.h"

#include "mesh-node/client_proxy.hpp"
#include "mesh-node/diagnostics.hpp"
#include "mesh-node/host_list.hpp"
#include "mesh-node/node.hpp"
#include "mesh-node/node_json.hpp"
#include "mesh-node/sign_in.hpp"
#include "mesh-node/standby.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace kavri::mesh {
namespace {

constexpr const char* closedText = "Network session closed";
// Answered when even the result cannot be allocated; TRXFree knows not to release it.
char outOfMemory[] = "{\"error\":\"out of memory\"}";

// Maps the integer handles given to callers to their nodes. Handles count up from 1 and are not
// reused, so a closed handle finds nothing and 0 stays free to mean a failed start. The lock
// covers only the map access; the shared pointer handed out keeps a node alive for a running call
// even if the handle is taken meanwhile.
class NodeTable {
public:
    std::int64_t add(std::shared_ptr<Node> node) {
        std::lock_guard lock(mutex_);
        auto handle = ++counter_;
        nodes_.emplace(handle, std::move(node));
        return handle;
    }
    std::shared_ptr<Node> lookup(std::int64_t handle) {
        std::lock_guard lock(mutex_);
        auto found = nodes_.find(handle);
        return found == nodes_.end() ? nullptr : found->second;
    }
    std::shared_ptr<Node> take(std::int64_t handle) {
        std::lock_guard lock(mutex_);
        auto found = nodes_.find(handle);
        if (found == nodes_.end()) return nullptr;
        // Moved out before the erase, so the node survives its entry and the caller can close it
        // without holding the table lock.
        auto node = std::move(found->second);
        nodes_.erase(found);
        return node;
    }

private:
    std::mutex mutex_;
    std::int64_t counter_ = 0;
    std::map<std::int64_t, std::shared_ptr<Node>> nodes_;
};

// The library's one-time initialisation; begun when the image loads, waited for by every call.
NodeTable& table() {
    // A function-local static is constructed once, and threads arriving during construction wait
    // for it.
    static NodeTable nodes;
    return nodes;
}
[[maybe_unused]] const bool initialised = (table(), true);

// A null pointer reads as empty text, because building a std::string from null is undefined.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

// Copies the text into malloc memory that the caller owns and returns through TRXFree. One byte is
// added for the terminator, so "{}" takes 3 bytes.
char* give(const std::string& json) {
    auto* buffer = static_cast<char*>(std::malloc(json.size() + 1));
    if (!buffer) return outOfMemory;
    std::memcpy(buffer, json.data(), json.size());
    buffer[json.size()] = '\0';
    return buffer;
}

// Runs `operation` on the node of `handle`, answering the closed-session failure without one.
template <typename Operation>
char* withNode(std::int64_t handle, Operation operation) {
    try {
        auto node = table().lookup(handle);
        if (!node) return give(failureText(closedText));
        return give(operation(node));
    } catch (const std::exception& error) {
        // Building the failure text allocates and may throw as well; the static text is the last
        // resort.
        try {
            return give(failureText(error.what()));
        } catch (...) {
            return outOfMemory;
        }
    } catch (...) {
        return outOfMemory;
    }
}

// Every missing folder of `path` made 0700, then the last one set to 0700.
bool preparePrivateFolder(const std::string& path) {
    if (path.empty()) return false;
    // Stops at the end of each path component: "/a/b" makes "/a" at 2 and "/a/b" at 4. Starting at
    // 1 skips a leading slash, which would give an empty name.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        auto part = path.substr(0, at);
        // EEXIST also comes back when the name is a plain file; the stat below refuses that for
        // the last component.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // Needed besides the mkdir mode, which does not touch a folder that already existed.
    return ::chmod(path.c_str(), 0700) == 0;
}

// The node's answer to a command: "ok", or its failure text.
std::string commandText(const std::optional<std::string>& failure) {
    return failure ? failureText(*failure) : successText();
}

}  // namespace
}  // namespace kavri::mesh

using namespace kavri;
using namespace kavri::mesh;

extern "C" {

int64_t TRXStart(const char* stateFolder, const char* hostName, const char* role, const char* name, const char* pairing) {
    try {
        auto folder = text(stateFolder);
        if (!preparePrivateFolder(folder)) return 0;
        auto node = std::make_shared<Node>(folder, text(hostName), text(role), text(name), text(pairing));
        // Started before the node enters the table, so no call by handle can reach a node whose
        // startRunner has not returned.
        node->startRunner();
        auto handle = table().add(node);
        node->startTask();
        return handle;
    } catch (...) {
        return 0;
    }
}

char* TRXStatus(int64_t handle) {
    return withNode(handle, [](const std::shared_ptr<Node>& node) { return statusText(node); });
}

char* TRXDiagnostics(int64_t handle) {
    try {
        // Does not go through withNode: diagnosticsText accepts a null node, so a closed handle
        // gets an ordinary diagnostics object instead of the closed-session failure.
        return give(diagnosticsText(table().lookup(handle)));
    } catch (...) {
        try {
            // The second attempt needs no node, so a fault in reading the node still yields a
            // diagnostics object.
            return give(diagnosticsText(nullptr));
        } catch (...) {
            return outOfMemory;
        }
    }
}

char* TRXConnect(int64_t handle, const char* hostID) {
    auto id = text(hostID);
    return withNode(handle, [&](const std::shared_ptr<Node>& node) { return connectText(node, id); });
}

char* TRXLogin(int64_t handle) {
    return withNode(handle, [](const std::shared_ptr<Node>& node) {
        MeshStatus status;
        try {
            // A status that cannot be read ends the call here, before a login is requested.
            status = node->status();
        } catch (const std::exception& error) {
            return failureText(error.what());
        }
        // A node that is already running needs no new login.
        if (status.backendState == "Running") return successText();
        return commandText(requestLogin(*node, node->server->localClient()));
    });
}

char* TRXLoginWithKey(int64_t handle, const char* authKey) {
    auto key = text(authKey);
    return withNode(handle, [&](const std::shared_ptr<Node>& node) {
        // start() answers with an error text, empty on success; the local client is asked for only
        // after that.
        if (auto error = node->server->start(); !error.empty()) return failureText(error);
        return commandText(loginWithKey(*node, node->server->localClient(), key));
    });
}

char* TRXLogout(int64_t handle) {
    return withNode(handle, [](const std::shared_ptr<Node>& node) {
        if (auto error = node->server->start(); !error.empty()) return failureText(error);
        return commandText(logout(*node, node->server->localClient()));
    });
}

void TRXClose(int64_t handle) {
    try {
        // Taken out of the table before closing, so new calls with this handle find no node and a
        // second close does nothing. A call already running keeps its own reference.
        if (auto node = table().take(handle)) node->close();
    } catch (...) {
        // Closing has nothing to answer.
    }
}

void TRXFree(char* text) {
    // The out-of-memory text is a static array and must not reach free(). A null pointer may, as
    // free ignores it.
    if (text != outOfMemory) std::free(text);
}

char* TRXLaunch(int64_t handle, const char* hostID) {
    auto id = text(hostID);
    return withNode(handle, [&](const std::shared_ptr<Node>& node) { return launchText(node, id); });
}

int64_t TRXPendingLaunches(int64_t handle) {
    try {
        auto node = table().lookup(handle);
        // An unknown or closed handle reads the same as no pending launches.
        return node ? node->launches.take() : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
