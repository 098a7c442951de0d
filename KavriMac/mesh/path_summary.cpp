/*
 * Builds the text in a fixed order, so equal paths give equal text; satisfied, Wi-Fi and expensive
 * give "satisfied wifi expensive".
 */
#include "KavriMac/mesh/path_summary.hpp"

namespace kavri {

std::string pathSummary(const NetworkPath& path) {
    std::string summary = path.status == NetworkPath::Status::satisfied ? "satisfied" : "unsatisfied";
    if (path.usesWifi) summary += " wifi";
    if (path.usesCellular) summary += " cellular";
    if (path.usesWiredEthernet) summary += " wired";
    if (path.isExpensive) summary += " expensive";
    return summary;
}

}  // namespace kavri
