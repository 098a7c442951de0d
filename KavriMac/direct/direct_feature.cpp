/*
 * Copies the process environment into a map and reads from it the one variable that switches the
 * direct route on.
 */
#include "KavriMac/direct/direct_feature.hpp"

#include <cstring>

extern char** environ;

namespace kavri {

bool DirectFeature::enabled(const Environment& environment) {
    auto found = environment.find("KAVRI_DIRECT");
    return found != environment.end() && found->second == "1";
}

bool DirectFeature::enabled() { return enabled(processEnvironment()); }

DirectFeature::Environment DirectFeature::processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // Splitting at the first '=' keeps later ones in the value: "A=b=c" becomes A with "b=c".
        // Entries without '=' are skipped, and for a repeated name emplace keeps the first.
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;
        environment.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)), std::string(equals + 1));
    }
    return environment;
}

}  // namespace kavri
