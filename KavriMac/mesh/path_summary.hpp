#pragma once

#include "platform/netpath/network_path.hpp"

#include <string>

namespace kavri {

// One line about the network path: "satisfied" or "unsatisfied", then "wifi", "cellular",
// "wired" and "expensive" where they apply, joined by single spaces.
std::string pathSummary(const NetworkPath& path);

}  // namespace kavri
