/*
 * Checks how a client session collects the spellings of a text from a bundle's localisation files,
 * and how it uses them to recognise a failure message in another language. The fixture writes JSON
 * tables into a temporary folder, the bundle reads them from there, and the Korean text itself is
 * the lookup key. The table set through Localization is shared by the whole process, so the
 * fixture empties it after each test.
 */
#include "KavriMac/device/session/client_session.hpp"
#include "core/localization.hpp"
#include "platform/bundle/bundle.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kavri {
namespace {

// These must match the keys in the JSON below character for character, or the lookups find no
// entry.
constexpr const char* accessibility = "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.";
constexpr const char* historyGone = "Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요";

// A bundle of real files whose localisations the test writes.
class CatalogSpellingsTest : public ::testing::Test {
protected:
    // The folder has to exist before write runs, since an ofstream does not create folders and its
    // failure to open would go unnoticed.
    CatalogSpellingsTest() { std::filesystem::create_directories(resources); }
    ~CatalogSpellingsTest() override { Localization::setTable({}); }

    // The stream is a temporary, so the file is closed, and its text written out, when the
    // statement ends.
    void write(const std::string& name, const std::string& text) { std::ofstream(resources / name) << text; }

    // The order of these members matters: the path and the bundle are both built from the
    // temporary folder, which must be constructed first and destroyed last.
    const testing::TemporaryFolder temporary{"kavri-spellings"};
    const std::filesystem::path resources = temporary.path() / "Contents" / "Resources";
    FolderBundle bundle{temporary.path()};
};

TEST_F(CatalogSpellingsTest, EveryLocalisationOfTheBundleGivesItsSpelling) {
    write("Localizable.en.json", R"({"Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.": "Allow Accessibility on the Mac."})");
    write("Localizable.ja.json", R"({"Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.": "Macでアクセシビリティを許可してください。"})");
    write("Localizable.en-GB.json", R"({"Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.": "Allow Accessibility on the Mac, please."})");
    // Without an entry the key itself; a table that is no object of texts counts as missing.
    write("Localizable.fr.json", R"({"연결됨": "Connecté"})");
    write("Localizable.de.json", R"(["Bitte"])");
    write("Localizable.es.json", R"({"Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.": 7})");
    write("Localizable.it.txt", R"({"Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.": "Consenti"})");
    write("Other.pt.json", R"({"Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.": "Permita"})");
    // A folder with a fitting name is no table. Like the wrong extension and the other table name
    // above, it adds no language.
    std::filesystem::create_directories(resources / "Localizable.nl.json");
    // The language the device shows adds nothing the bundle does not hold.
    Localization::setTable({{accessibility, "Current table only"}});

    // German, Spanish and French are listed although they give no spelling: files are listed by
    // name, and their content counts only at lookup.
    EXPECT_EQ(bundle.localizations(), (std::vector<std::string>{"de", "en", "en-GB", "es", "fr", "ja"}));
    EXPECT_EQ(ClientSession::spellingsIn(bundle, accessibility),
              (std::set<std::string>{accessibility, "Allow Accessibility on the Mac.",
                                     "Allow Accessibility on the Mac, please.", "Macでアクセシビリティを許可してください。"}));
    EXPECT_EQ(ClientSession::spellingsIn(bundle, historyGone), std::set<std::string>{historyGone});
}

TEST_F(CatalogSpellingsTest, ABundleWithoutLocalisationsKnowsOnlyTheKey) {
    // The bundle was made while this folder existed, and its absence now must read as no
    // languages.
    std::filesystem::remove_all(resources);
    Localization::setTable({{accessibility, "Allow Accessibility access on Mac to control it."}});
    EXPECT_TRUE(bundle.localizations().empty());
    EXPECT_EQ(ClientSession::spellingsIn(bundle, accessibility), std::set<std::string>{accessibility});
}

// The device shows its own notice for a host that wrote it in any language the bundle holds.
TEST_F(CatalogSpellingsTest, FailureNoticesInTheBundlesLanguagesMapToTheDevicesOwnText) {
    write("Localizable.en.json", R"({"Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요": "The Mac app restarted."})");
    const auto spellings = [this](std::string_view key) { return ClientSession::spellingsIn(bundle, key); };
    // The text matches the English spelling of the key. No table is set in this test, so the
    // device's own text is the key.
    EXPECT_EQ(ClientSession::failureStatus(3, "The Mac app restarted.", spellings), historyGone);
    // No table holds this German wording, so the same code 3 gives the general notice.
    EXPECT_EQ(ClientSession::failureStatus(3, "Die Mac-App wurde neu gestartet.", spellings), "Mac에서 문제가 생겼어요");
}

}  // namespace
}  // namespace kavri
