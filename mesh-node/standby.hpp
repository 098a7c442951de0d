#pragma once

#include "mesh-node/node.hpp"

#include <string>

namespace kavri::mesh {

// Asks the standby host `id` to launch; the TRXLaunch answer text.
std::string launchText(const std::shared_ptr<Node>& node, const std::string& id);
// Marks the peer for probing at the next round, keeping its answer.
void expectChange(Node& node, const std::string& id);

}  // namespace kavri::mesh
