#pragma once

#include <filesystem>

namespace kavri {

// The user's folders. The home is a setting (HOME unless set), so tests run in a temporary home.
struct UserFolders {
    static std::filesystem::path home();
    static void setHome(std::filesystem::path home);
    // The first Downloads folder of the user domain: "Downloads" in the home.
    static std::filesystem::path downloads();
    // The first Application Support folder of the user domain: "Library/Application Support".
    static std::filesystem::path applicationSupport();
    // The first caches folder of the user domain: "Library/Caches" in the home.
    static std::filesystem::path caches();
    // The process's temporary folder (TMPDIR or /tmp unless set).
    static std::filesystem::path temporary();
    static void setTemporary(std::filesystem::path folder);
};

}  // namespace kavri
