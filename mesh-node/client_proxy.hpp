#pragma once

#include "mesh-node/node.hpp"

#include <string>

namespace kavri::mesh {

// Opens a loopback proxy to host `id`'s session relay; the TRXConnect answer text.
std::string connectText(const std::shared_ptr<Node>& node, const std::string& id);

}  // namespace kavri::mesh
