// The translation tables the bundle ships cover every fixed text the window and the menu-bar
// extra show, and keep each text's interpolated values.
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace kavri {
namespace {

// The build supplies this folder through a macro. Its whole tree is scanned for keys, and its
// resources folder for tables.
const std::filesystem::path application = KAVRI_APPLICATION_DIR;

// A file that cannot be opened reads as empty text and raises no error here.
std::string read(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The keys the views and the program pass to L.
std::set<std::string> keysInUse() {
    std::set<std::string> keys;
    // Captures a literal that directly follows the parenthesis, up to the next quote. A key passed
    // through a variable is not found by the scan.
    const std::regex qml(R"re(kavri\.l\("([^"]*)")re");
    // The word boundary keeps longer names that end in L, such as openURL, from counting as calls
    // to L.
    const std::regex cpp(R"re(\bL\("([^"]*)")re");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(application)) {
        const auto extension = entry.path().extension();
        if (extension != ".qml" && extension != ".cpp") continue;
        const auto text = read(entry.path());
        const auto& pattern = extension == ".qml" ? qml : cpp;
        for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern); match != std::sregex_iterator(); ++match)
            keys.insert((*match)[1]);
    }
    return keys;
}

// Collects the value types without their positions, so "%2$@ %1$lld" and "%lld %@" both give one @
// and one lld. A translation may reorder its values but not drop, repeat or retype them; the
// multiset keeps duplicates apart.
std::multiset<std::string> placeholders(const std::string& text) {
    static const std::regex pattern(R"(%(\d+\$)?(@|lld|ld|d))");
    std::multiset<std::string> found;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern); match != std::sregex_iterator(); ++match)
        found.insert((*match)[2]);
    return found;
}

TEST(ShippedTablesTest, EveryTableCoversEveryTextInUseWithItsValues) {
    const auto keys = keysInUse();
    // Without a lower bound, a scan that matched nothing would let the loops below pass without
    // checking a key.
    ASSERT_GT(keys.size(), 60u) << "the scan found the views' texts";
    int tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(application / "resources")) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("Localizable.") || entry.path().extension() != ".json") continue;
        ++tables;
        SCOPED_TRACE(name);
        const auto table = StrictJson("invalid table").parse(read(entry.path()));
        ASSERT_TRUE(table.is_object());
        for (const auto& key : keys) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(table.contains(key)) << "no translation";
            EXPECT_EQ(placeholders(table[key].get<std::string>()), placeholders(key));
        }
        // Covers the table's own entries as well, including those whose keys the scan did not find
        // in the sources.
        for (const auto& [key, value] : table.items()) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(value.is_string());
            EXPECT_EQ(placeholders(value.get<std::string>()), placeholders(key));
        }
    }
    // The loop would also pass over a folder without tables, so at least one must have been seen.
    EXPECT_GT(tables, 0);
}

}  // namespace
}  // namespace kavri
