/*
 * Checks how LocalizationTables picks and installs a translation table, using a bundle folder on
 * disk whose tables the tests write themselves. One test asks choose which table a list of
 * preferred languages gets; the other installs a table and reads texts back through L. The
 * installed table lives in Localization and not in the fixture, so the fixture empties it when a
 * test ends.
 */
#include "KavriMac/application/content/localization_tables.hpp"
#include "core/localization.hpp"
#include "platform/bundle/bundle.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kavri {
namespace {

class LocalizationTablesTest : public ::testing::Test {
protected:
    LocalizationTablesTest() { std::filesystem::create_directories(root / "Contents" / "Resources"); }
    ~LocalizationTablesTest() override {
        // Without this reset, a table installed here would still translate the texts of tests that
        // run later in the same program.
        Localization::setTable({});
    }
    void write(const std::string& language, const std::string& json) {
        std::ofstream(root / "Contents" / "Resources" / ("Localizable." + language + ".json")) << json;
    }

    const testing::TemporaryFolder temporary{"kavri-tables"};
    // Members are built in declaration order, and root needs temporary just as bundle needs root,
    // so these three lines must keep their order.
    const std::filesystem::path root = temporary.path();
    FolderBundle bundle{root};
};

TEST_F(LocalizationTablesTest, FirstPreferredLanguageWithATableWins) {
    write("en", R"({"연결됨": "Connected"})");
    write("en-GB", R"j({"연결됨": "Connected (GB)"})j");
    write("ja", R"({"연결됨": "接続済み"})");
    write("bad", R"(["not", "an", "object"])");
    write("mixed", R"({"연결됨": 3})");
    struct Row {
        std::vector<std::string> languages;
        const char* text;  // none: no table
    };
    // A tag without its own file falls back to its language, so en-US reads the en table. Korean
    // ends the search with no table even when en follows, because the keys are the Korean texts. A
    // table that is not an object, or holds a number as its text, is passed over for the next
    // language.
    const Row rows[] = {
        {{"en-GB", "en"}, "Connected (GB)"},
        {{"en-US", "ja"}, "Connected"},
        {{"en_US"}, "Connected"},
        {{"fr-FR", "ja-JP"}, "接続済み"},
        {{"ko-KR", "en"}, nullptr},
        {{"ko"}, nullptr},
        {{"fr"}, nullptr},
        {{}, nullptr},
        {{"bad", "en"}, "Connected"},
        {{"mixed", "ja"}, "接続済み"},
        {{"../en", "en"}, "Connected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.languages));
        auto table = LocalizationTables::choose(bundle, row.languages);
        ASSERT_EQ(table.has_value(), row.text != nullptr);
        if (row.text) {
            EXPECT_EQ(table->at("연결됨"), row.text);
        }
    }
}

TEST_F(LocalizationTablesTest, InstalledTableTranslatesAndWithoutOneTheKoreanStays) {
    write("en", R"({"버전 %@": "Version %@", "연결됨": "Connected"})");
    LocalizationTables::install(bundle, {"en"});
    EXPECT_EQ(L("연결됨"), "Connected");
    EXPECT_EQ(L("버전 %@", {std::string("1.0 (1)")}), "Version 1.0 (1)");
    EXPECT_EQ(L("연결 대기 중"), "연결 대기 중") << "a key without an entry is its own text";
    // Installing for Korean finds no table and must also clear the English one installed above.
    LocalizationTables::install(bundle, {"ko-KR"});
    EXPECT_EQ(L("연결됨"), "연결됨");
    EXPECT_EQ(L("버전 %@", {std::string("2 ()")}), "버전 2 ()");
}

}  // namespace
}  // namespace kavri
