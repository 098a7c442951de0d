#pragma once

#include "KavriMac/mesh/remote_mac.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// The node's status as the application sees it. A missing or null key is absent, other keys are
// ignored, and a value of the wrong type fails the whole status.
struct TailnetStatus {
    std::optional<std::string> state;
    std::optional<std::string> authURL;
    std::optional<std::vector<RemoteMac>> hosts;
    std::optional<std::string> error;

    // Throws KavriError "Invalid tailnet status".
    static TailnetStatus decode(std::string_view json);
    // A status the service makes itself: no state, no sign-in address, no hosts, the error.
    static TailnetStatus failure(std::string error) { return {std::nullopt, std::nullopt, std::vector<RemoteMac>{}, std::move(error)}; }
};

// The reply of the sign-in, sign-out and launch calls: only "error" counts.
struct TailnetCommandResponse {
    std::optional<std::string> error;

    // Throws KavriError "Invalid tailnet reply".
    static TailnetCommandResponse decode(std::string_view json);
};

}  // namespace kavri
