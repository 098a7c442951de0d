#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri {

// The dictation locale that fits the user's languages best among those the service supports.
struct DictationLocale {
    static constexpr std::string_view fallback = "en-US";
    // The region usually meant by a lower-case language (optionally with its script).
    static const std::map<std::string, std::string, std::less<>>& usualRegion();

    struct Tag {
        std::string text;  // normalised: keywords cut, "_" as "-", lower case
        std::string language;
        std::optional<std::string> script;
        std::optional<std::string> region;

        explicit Tag(std::string_view identifier);
    };

    // One element of `supported` as written there, or "en-US".
    static std::string identifier(const std::vector<std::string>& preferred, const std::string& current,
                                  const std::vector<std::string>& supported);
};

}  // namespace kavri
