/*
 * Signs the mesh node in and out through its local client. loginWithKey normalises and checks the
 * key, hands it to the backend with start, opens a watch, asks for the login and leaves the
 * verdict to awaitKey. Later failures pass through dropKey, which looks once more whether the node
 * got in and otherwise restarts it. Trouble with a login or logout is kept in node.authErr,
 * written under node.mu after the client call has returned, so a slow call never holds that lock.
 */
#include "mesh-node/sign_in.hpp"

#include "platform/tailnet/control_plane.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kavri::mesh {
namespace {

constexpr auto interactiveLimit = std::chrono::seconds(15);
constexpr auto keyWait = std::chrono::seconds(20);
// Separate from keyWait because dropKey may run when those 20 seconds are already used up; its
// status and start calls each take a new deadline.
constexpr auto abandonLimit = std::chrono::seconds(10);
constexpr std::size_t maximumKeyBytes = 512;

// Carries over only the control URL and the advertised tags; other preferences not set here fall
// back to the MeshPrefs defaults. Call it inside a try block, as the callers do, so that a throw
// from prefs() counts as a failed start.
MeshPrefs keyPrefs(Node& node, MeshLocalClient& client) {
    auto current = client.prefs();
    MeshPrefs prefs;
    prefs.hostName = node.server->hostName();
    prefs.controlURL = current.controlURL;
    prefs.advertiseTags = current.advertiseTags;
    prefs.wantRunning = true;
    return prefs;
}

// Answers "tagged" even when the logout fails; that failure shows only in authErr. Without a self
// entry or tags it answers none and leaves the node signed in.
std::optional<std::string> untagged(Node& node, MeshLocalClient& client, const MeshStatus& status) {
    if (!status.self || status.self->tags.empty()) return std::nullopt;
    if (auto failure = logout(node, client)) {
        std::lock_guard lock(node.mu);
        node.authErr = *failure;
    }
    return "tagged";
}

// Answers the final result, which need not be `reason`: if a wait timed out but the status now
// says Running without tags, the result is "" and the sign-in counts as a success.
std::string dropKey(Node& node, MeshLocalClient& client, const std::string& reason) {
    try {
        auto status = client.status(node.deadline(abandonLimit));
        if (status.backendState == "Running" || status.backendState == "Starting")
            return untagged(node, client, status).value_or("");
    } catch (const std::exception&) {
        // The node is not in after all: abandon the key.
    }
    try {
        client.start(MeshStartOptions{keyPrefs(node, client), ""}, node.deadline(abandonLimit));
    } catch (const std::exception& error) {
        // Returning here skips requestLogin, which would overwrite this text with its own outcome.
        std::lock_guard lock(node.mu);
        node.authErr = error.what();
        return reason;
    }
    // A node waiting for approval gets no new login request. For other reasons requestLogin's own
    // failure is left in authErr, and the caller still gets `reason`.
    if (reason != "approval") requestLogin(node, client);
    return reason;
}

// The watch's answer to one key sign-in; "" is success.
std::string awaitKey(Node& node, MeshLocalClient& client, MeshWatch& watch, MeshClock::time_point deadline) {
    for (;;) {
        MeshNotify notify;
        try {
            notify = watch.next(deadline);
        } catch (const std::exception&) {
            // next() throws for a passed deadline and for other failures alike, so the clock
            // decides: a throw 5 seconds into the 20 is "failed", one at 20 or later is "timeout".
            return dropKey(node, client, MeshClock::now() >= deadline ? "timeout" : "failed");
        }
        if (notify.errorMessage) return dropKey(node, client, "rejected");
        if (!notify.state) continue;
        if (*notify.state == "Running") {
            try {
                return untagged(node, client, client.status(deadline)).value_or("");
            } catch (const std::exception&) {
                return "";
            }
        }
        if (*notify.state == "NeedsMachineAuth") {
            try {
                auto status = client.status(deadline);
                // Tags win over approval: a tagged node is logged out at once instead of being
                // left to wait.
                if (status.self && !status.self->tags.empty()) return untagged(node, client, status).value_or("");
            } catch (const std::exception&) {
                // Without a status the key waits for approval.
            }
            return dropKey(node, client, "approval");
        }
    }
}

}  // namespace

// Replaces authErr on both paths, so a successful request clears an older failure.
std::optional<std::string> requestLogin(Node& node, MeshLocalClient& client) {
    std::optional<std::string> failure;
    try {
        if (node.ctx.cancelled()) throw MeshError("context canceled");
        client.startLoginInteractive(node.deadline(interactiveLimit));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    std::lock_guard lock(node.mu);
    node.authErr = failure.value_or("");
    return failure;
}

// If the client refuses, the proxies and connections stay untouched. Otherwise they are closed and
// a new login is requested, whose failure goes to authErr and not to the caller.
std::optional<std::string> logout(Node& node, MeshLocalClient& client) {
    try {
        if (node.ctx.cancelled()) throw MeshError("context canceled");
        client.logout(node.deadline(interactiveLimit));
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    std::optional<std::map<std::string, std::shared_ptr<tcp::acceptor>>> proxies;
    std::vector<std::shared_ptr<Channel>> channels;
    {
        std::lock_guard lock(node.mu);
        // The swap leaves node.proxies without a value, while node.connections keeps its entries
        // and only the channels are copied. Closing waits until the lock is released.
        proxies.swap(node.proxies);
        for (auto& [channel, tag] : node.connections) channels.push_back(channel);
    }
    if (proxies)
        for (auto& [id, listener] : *proxies) node.closeSoon(listener);
    for (auto& channel : channels) node.closeSoon(channel);
    requestLogin(node, client);
    return std::nullopt;
}

std::string cleanKey(const std::string& key) {
    std::string out;
    const auto length = static_cast<std::int32_t>(key.size());
    for (std::int32_t index = 0; index < length;) {
        auto start = index;
        UChar32 point = 0;
        U8_NEXT(key.data(), index, length, point);
        // U8_NEXT gives a negative point for malformed bytes, which are kept so that validKey
        // rejects them. A zero-width space at byte 2 moves index from 2 to 5, and those three
        // bytes are dropped.
        if (point >= 0 && (u_isUWhiteSpace(point) || u_charType(point) == U_FORMAT_CHAR)) continue;
        out.append(key, static_cast<std::size_t>(start), static_cast<std::size_t>(index - start));
    }
    return out;
}

bool validKey(const std::string& key) {
    const std::string prefix = ControlPlane::authKeyPrefix;
    if (key.compare(0, prefix.size(), prefix) != 0 || key.size() > maximumKeyBytes) return false;
    // After the prefix, "abc-def" passes, while "abcdef", "-def" and "abc-" fail. The dash test
    // comes before back(), which needs a non-empty string.
    auto rest = key.substr(prefix.size());
    auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || rest.back() == '-') return false;
    for (unsigned char c : key)
        if (c < '!' || c > '~') return false;
    return true;
}

std::optional<std::string> loginWithKey(Node& node, MeshLocalClient& client, const std::string& rawKey) {
    auto key = cleanKey(rawKey);
    if (!validKey(key)) return "format";
    auto deadline = node.deadline(keyWait);
    auto fail = [](const std::string& reason) -> std::optional<std::string> {
        if (reason.empty()) return std::nullopt;
        return reason;
    };
    MeshStatus status;
    try {
        if (node.ctx.cancelled()) throw MeshError("context canceled");
        status = client.status(deadline);
    } catch (const std::exception&) {
        return "failed";
    }
    const auto& state = status.backendState;
    // A node that is already in keeps its session and the new key goes unused; only the tag check
    // applies.
    if (state == "Running" || state == "Starting") return untagged(node, client, status);
    if (state == "NeedsMachineAuth") {
        try {
            // Calls the client directly, because logout() would also close connections and request
            // an interactive login in the middle of this one.
            client.logout(deadline);
        } catch (const std::exception&) {
            return fail(dropKey(node, client, "failed"));
        }
    } else if (state != "NeedsLogin") {
        return "failed";
    }
    try {
        client.start(MeshStartOptions{keyPrefs(node, client), key}, deadline);
    } catch (const std::exception&) {
        return fail(dropKey(node, client, "failed"));
    }
    // The watch is opened before the login starts, so that early state changes are seen. It is
    // declared before the hook, so the hook is destroyed first, while the watch its callback uses
    // still exists.
    std::unique_ptr<MeshWatch> watch;
    try {
        watch = client.watch(deadline);
    } catch (const std::exception&) {
        return fail(dropKey(node, client, "failed"));
    }
    // The node's close ends the wait.
    Lifetime::Hook hook(node.ctx, [&watch] { watch->close(); });
    try {
        client.startLoginInteractive(deadline);
    } catch (const std::exception&) {
        return fail(dropKey(node, client, "failed"));
    }
    return fail(awaitKey(node, client, *watch, deadline));
}

}  // namespace kavri::mesh
