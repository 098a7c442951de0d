#pragma once

#include "platform/bundle/bundle.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kavri {

// The translation tables of the application bundle: resource "Localizable.<language>" of type
// "json", one object of Korean source text to translated format. The source texts are Korean.
struct LocalizationTables {
    using Table = LocalizationTable;

    static constexpr const char* developmentLanguage = "ko";

    // The table for the first of `preferredLanguages` ("en-GB", "en", "ko-KR") that the bundle
    // has, a language tag also matching its bare language; none when Korean comes first or no
    // language has a table. A table that is no object of texts counts as missing.
    static std::optional<Table> choose(const Bundle& bundle, const std::vector<std::string>& preferredLanguages);
    // Chooses and installs the table for L; without one every text stays Korean.
    static void install(const Bundle& bundle, const std::vector<std::string>& preferredLanguages);
};

}  // namespace kavri
