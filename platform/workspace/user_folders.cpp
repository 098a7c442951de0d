/*
 * Works out the user's folders from two roots, home and temporary. An override, kept in a
 * process-wide store behind a mutex, wins over the environment; nothing else is remembered, so
 * each call sees the latest setting. Paths are only built here, not created.
 */
#include "platform/workspace/user_folders.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace kavri {
namespace {

struct Settings {
    std::mutex mutex;
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> temporary;
};

Settings& settings() {
    static Settings shared;
    return shared;
}

}  // namespace

std::filesystem::path UserFolders::home() {
    auto& shared = settings();
    std::lock_guard lock(shared.mutex);
    if (shared.home) return *shared.home;
    // An unset or empty HOME falls back to the root folder.
    const char* environment = std::getenv("HOME");
    return environment && *environment ? std::filesystem::path(environment) : std::filesystem::path("/");
}

void UserFolders::setHome(std::filesystem::path home) {
    auto& shared = settings();
    std::lock_guard lock(shared.mutex);
    shared.home = std::move(home);
}

// Takes no lock itself: home() does, and one thread must not lock that mutex twice.
std::filesystem::path UserFolders::downloads() { return home() / "Downloads"; }

std::filesystem::path UserFolders::applicationSupport() { return home() / "Library" / "Application Support"; }

std::filesystem::path UserFolders::caches() { return home() / "Library" / "Caches"; }

std::filesystem::path UserFolders::temporary() {
    auto& shared = settings();
    std::lock_guard lock(shared.mutex);
    if (shared.temporary) return *shared.temporary;
    // The error code keeps a missing temporary folder from throwing and selects /tmp instead.
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : folder;
}

void UserFolders::setTemporary(std::filesystem::path folder) {
    auto& shared = settings();
    std::lock_guard lock(shared.mutex);
    shared.temporary = std::move(folder);
}

}  // namespace kavri
