#pragma once

#include <string>
#include <string_view>

namespace kavri {

// Where the Mac's system folders (/Library/...) lie on this machine: under the simulated Mac's
// root folder when the environment names one in KAVRI_SIMULATED_ROOT, else where they say.
// The environment carries the root to every process of a run: the application, the audio
// server's stand-in and the scripts the administrator prompt runs.
struct SystemPaths {
    static constexpr const char* environmentName = "KAVRI_SIMULATED_ROOT";

    // Empty for the real root; never ends in "/".
    static std::string root();
    // `systemPath` (absolute) under the root.
    static std::string location(std::string_view systemPath);
};

}  // namespace kavri
