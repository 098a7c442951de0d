#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kavri {

// Removes what an earlier demonstration mode of the device application left behind.
struct DemoLeftovers {
    static constexpr std::string_view suitePrefix = "orbitlane.trelmox.demo.";
    static constexpr std::string_view folderPrefix = "DemoClipboard-";

    // The user's preferences folder and the process's temporary folder.
    static void sweep();
    // Removes each matching suite through `removeSuite` and as a file, and each matching temporary
    // item. A link is deleted itself, never what it points to. Failures are ignored.
    static void sweep(const std::filesystem::path& preferences, const std::filesystem::path& temporary,
                      const std::function<void(const std::string&)>& removeSuite);
};

}  // namespace kavri
