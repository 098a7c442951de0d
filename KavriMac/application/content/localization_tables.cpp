#include "KavriMac/application/content/localization_tables.hpp"

#include "core/localization.hpp"
#include "core/strict_json.hpp"
#include "platform/bundle/bundle.hpp"

namespace kavri {
namespace {

std::optional<LocalizationTables::Table> readTable(const Bundle& bundle, const std::string& language) {
    // Language tags are letters, digits and hyphens; anything else names no resource.
    if (language.empty() || language.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
                                std::string::npos) {
        return std::nullopt;
    }
    auto bytes = bundle.resource("Localizable." + language, "json");
    if (!bytes) return std::nullopt;
    try {
        auto document = StrictJson("invalid table").parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!document.is_object()) return std::nullopt;
        LocalizationTables::Table table;
        for (const auto& [key, value] : document.items()) {
            if (!value.is_string()) return std::nullopt;
            table.emplace(key, value.get<std::string>());
        }
        return table;
    } catch (const KavriError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<LocalizationTables::Table> LocalizationTables::choose(const Bundle& bundle,
                                                                    const std::vector<std::string>& preferredLanguages) {
    for (const auto& tag : preferredLanguages) {
        std::string normalized = tag;
        for (auto& c : normalized) c = c == '_' ? '-' : c;
        const std::string language = normalized.substr(0, normalized.find('-'));
        if (language == developmentLanguage) return std::nullopt;
        if (auto table = readTable(bundle, normalized)) return table;
        if (language != normalized)
            if (auto table = readTable(bundle, language)) return table;
    }
    return std::nullopt;
}

void LocalizationTables::install(const Bundle& bundle, const std::vector<std::string>& preferredLanguages) {
    Localization::setTable(choose(bundle, preferredLanguages).value_or(Table{}));
}

}  // namespace kavri
