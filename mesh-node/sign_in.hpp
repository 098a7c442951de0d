#pragma once

#include "mesh-node/node.hpp"

#include <optional>
#include <string>

namespace kavri::mesh {

// Each answers a failure text, or none on success. `client` is the node's local control client
// or a substitute.
std::optional<std::string> requestLogin(Node& node, MeshLocalClient& client);
std::optional<std::string> logout(Node& node, MeshLocalClient& client);
// One of "format", "failed", "tagged", "rejected", "timeout", "approval", or none.
std::optional<std::string> loginWithKey(Node& node, MeshLocalClient& client, const std::string& key);

// Without white space or format characters anywhere.
std::string cleanKey(const std::string& key);
bool validKey(const std::string& key);

}  // namespace kavri::mesh
