#pragma once

#include "mesh-node/node.hpp"

#include <string>
#include <vector>

namespace kavri::mesh {

// The diagnostics object, keys in field order. `status` is none when it could not be read.
nlohmann::ordered_json diagnostics(const std::optional<MeshStatus>& status, const std::vector<std::string>& lines,
                                   std::chrono::system_clock::time_point now, double uptime);

// The TRXDiagnostics text of a node, or of none (a closed handle).
std::string diagnosticsText(const std::shared_ptr<Node>& node);

}  // namespace kavri::mesh
