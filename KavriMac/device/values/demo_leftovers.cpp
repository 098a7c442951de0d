/*
 * Deletes preference suites and temporary items whose names start with fixed prefixes. The sweep
 * without arguments supplies the real folders and the real suite removal, and the other one does
 * the work on whatever it is given.
 */
#include "KavriMac/device/values/demo_leftovers.hpp"

#include "platform/defaults/user_defaults.hpp"
#include "platform/workspace/user_folders.hpp"

#include <vector>

namespace kavri {

namespace {

// Lists the whole folder before the caller deletes anything, since deleting during the iteration
// would leave it open which entries are still visited. A folder that cannot be opened gives an
// empty list, and an error midway ends the list there.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) found.push_back(it->path());
    return found;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Deletes the item at `path`; a link goes by itself, and only a real folder is emptied first.
void removeItem(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    if (error) return;
    if (std::filesystem::is_directory(status)) {
        std::filesystem::remove_all(path, error);
    } else {
        std::filesystem::remove(path, error);
    }
}

}  // namespace

void DemoLeftovers::sweep() {
    sweep(UserFolders::home() / "Library" / "Preferences", UserFolders::temporary(),
          [](const std::string& name) { UserDefaults::removeSuite(name); });
}

void DemoLeftovers::sweep(const std::filesystem::path& preferences, const std::filesystem::path& temporary,
                          const std::function<void(const std::string&)>& removeSuite) {
    constexpr std::string_view plist = ".plist";
    for (const auto& path : entries(preferences)) {
        std::string name = path.filename().string();
        if (!startsWith(name, suitePrefix) || name.size() < plist.size() ||
            name.compare(name.size() - plist.size(), plist.size(), plist) != 0) {
            continue;
        }
        // The suite goes by its name without the extension: "orbitlane.trelmox.demo.a.plist"
        // removes the suite "orbitlane.trelmox.demo.a". The file is deleted afterwards in case it
        // is still there.
        removeSuite(name.substr(0, name.size() - plist.size()));
        std::error_code error;
        std::filesystem::remove(path, error);
    }
    for (const auto& path : entries(temporary)) {
        if (startsWith(path.filename().string(), folderPrefix)) removeItem(path);
    }
}

}  // namespace kavri
