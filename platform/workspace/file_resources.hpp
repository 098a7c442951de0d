#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// The resource values the program reads of a file URL.
struct FileResourceValues {
    bool isRegularFile = false;
    std::optional<std::int64_t> fileSize;
    bool volumeIsLocal = false;
    bool isUbiquitousItem = false;
    std::optional<std::string> ubiquitousItemDownloadingStatus;
};

struct FileResources {
    // The downloading status of a cloud item that is fully downloaded.
    static constexpr std::string_view downloadingStatusCurrent = "NSURLUbiquitousItemDownloadingStatusCurrent";
    static constexpr std::string_view downloadingStatusNotDownloaded = "NSURLUbiquitousItemDownloadingStatusNotDownloaded";

    // All values in one request; none when the item cannot be read. A link is not followed.
    static std::optional<FileResourceValues> read(const std::filesystem::path& path);

    // Marks the file as excluded from backups; false when the mark could not be set.
    static bool excludeFromBackup(const std::filesystem::path& path);

    // This machine has no network volumes or cloud items of its own: tests mark them here.
    static void simulateNetworkVolume(const std::filesystem::path& folder);
    static void simulateCloudItem(const std::filesystem::path& file, std::optional<std::string> downloadingStatus);
    static void resetSimulation();
};

}  // namespace kavri
