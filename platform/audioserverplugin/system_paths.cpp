/*
 * Prefixes absolute paths with the environment's root, read afresh on each call: root "/tmp/mac/"
 * turns "/Library" into "/tmp/mac/Library".
 */
#include "platform/audioserverplugin/system_paths.hpp"

#include <cstdlib>

namespace kavri {

std::string SystemPaths::root() {
    const char* value = std::getenv(environmentName);
    std::string root = value != nullptr ? value : "";
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

std::string SystemPaths::location(std::string_view systemPath) { return root() + std::string(systemPath); }

}  // namespace kavri
