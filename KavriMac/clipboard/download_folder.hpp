#pragma once

#include "KavriMac/wire/clipboard.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kavri {

// The folder in the user's Downloads folder that receives files.
struct Clipboard::Folder {
    static constexpr std::string_view name = "Kavri";
    // Names the same folder had under earlier product names, in the order they are taken over.
    static constexpr std::string_view legacyNames[] = {"Tarnholt", "Glimmerot"};

    struct Plan {
        std::filesystem::path target;
        std::optional<std::filesystem::path> move;  // a legacy folder to move to `target`

        bool operator==(const Plan&) const = default;
    };

    // Flags pair with `legacyNames` by position; extra flags are ignored.
    static Plan plan(const std::filesystem::path& downloads, bool currentExists, const std::vector<bool>& legacyIsFolder);
    // Looks at the disk, takes over a legacy folder when the target is missing (a failed move
    // is ignored) and returns the target. Does not create it.
    static std::filesystem::path prepare(const std::filesystem::path& downloads);
};

}  // namespace kavri
