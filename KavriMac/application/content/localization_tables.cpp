/*
 * Walks the user's languages in order until one settles which translation table, if any, is handed
 * to Localization.
 */
#include "KavriMac/application/content/localization_tables.hpp"

#include "core/localization.hpp"
#include "platform/bundle/bundle.hpp"

namespace kavri {

std::optional<LocalizationTables::Table> LocalizationTables::choose(const Bundle& bundle,
                                                                    const std::vector<std::string>& preferredLanguages) {
    for (const auto& tag : preferredLanguages) {
        std::string normalized = tag;
        // Tags may come with an underscore: "en_GB" is looked up as "en-GB", then as "en".
        for (auto& c : normalized) c = c == '_' ? '-' : c;
        const std::string language = normalized.substr(0, normalized.find('-'));
        // Korean ends the search, so with "ko-KR" before "en" an English table is not used.
        if (language == developmentLanguage) return std::nullopt;
        if (auto table = bundle.localizationTable(normalized)) return table;
        if (language != normalized)
            if (auto table = bundle.localizationTable(language)) return table;
    }
    return std::nullopt;
}

void LocalizationTables::install(const Bundle& bundle, const std::vector<std::string>& preferredLanguages) {
    // The empty table replaces one installed earlier.
    Localization::setTable(choose(bundle, preferredLanguages).value_or(Table{}));
}

}  // namespace kavri
