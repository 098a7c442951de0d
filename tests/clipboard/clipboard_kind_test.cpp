#include "KavriMac/wire/clipboard.hpp"
#include "temporary_home.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Kind = Clipboard::Kind;

TEST(ClipboardKind, ParsesDescriptors) {
    struct Row {
        std::string descriptor;
        std::optional<Kind> expected;
    };
    const std::vector<Row> rows{
        {"text", Kind::text()},
        {"Text", std::nullopt},
        {"text:", std::nullopt},
        {"", std::nullopt},
        {"image:", std::nullopt},
        {"image:public.png", Kind::image("public.png")},
        {"image:" + std::string(128, 'a'), Kind::image(std::string(128, 'a'))},
        {"image:" + std::string(129, 'a'), std::nullopt},
        {"file:../../etc/passwd", Kind::file("passwd")},
        {"file:...", std::nullopt},
        {"file: . ", std::nullopt},
        {"file:a:b.txt", Kind::file("ab.txt")},
        {"file:  report.pdf. ", Kind::file("report.pdf")},
        {"file:.profile", Kind::file("profile")},
        {"file:a/b/report.pdf/", Kind::file("report.pdf")},
        {"file:/", std::nullopt},
        {"file:re\u200Bport\x07.pdf", Kind::file("report.pdf")},
        {"video:x", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.descriptor);
        EXPECT_EQ(Kind::fromDescriptor(row.descriptor), row.expected);
    }
}

TEST(ClipboardKind, WritesDescriptors) {
    EXPECT_EQ(Kind::file("photo.heic").descriptor(), "file:photo.heic");
    EXPECT_EQ(Kind::image("public.tiff").descriptor(), "image:public.tiff");
    EXPECT_EQ(Kind::text().descriptor(), "text");
    EXPECT_NE(Kind::file("a"), Kind::image("a"));
}

TEST(ClipboardKind, CutsNamesOnWholeCharacters) {
    EXPECT_EQ(Kind::safeName(std::string(130, 'x')), std::string(120, 'x'));
    // "e" with a combining acute accent: one character of three bytes, so the byte limit cuts first.
    std::string accented;
    for (int index = 0; index < 130; ++index) accented += "e\xCC\x81";
    auto cut = Kind::safeName(accented);
    EXPECT_EQ(cut.size(), 240U);
    EXPECT_EQ(cut, accented.substr(0, 240));
    EXPECT_EQ(cut.substr(cut.size() - 3), "e\xCC\x81");
    EXPECT_EQ(Kind::safeName(std::string(10, 'a') + "e\xCC\x81"), std::string(10, 'a') + "e\xCC\x81");
}

TEST(ClipboardKind, KeepsNamesWithinTheFileSystemLimit) {
    std::string hangul;
    for (int index = 0; index < 100; ++index) hangul += "\xEA\xB0\x80";  // 가
    auto name = Kind::safeName(hangul + ".pdf");
    EXPECT_EQ(name, hangul.substr(0, 78 * 3) + ".pdf");
    EXPECT_LE(name.size(), 240U);
    EXPECT_TRUE(name.ends_with(".pdf"));
    EXPECT_EQ((name.size() - 4) % 3, 0U);  // only whole syllables before the extension

    auto plain = Kind::safeName(hangul);
    EXPECT_LE(plain.size(), 240U);
    EXPECT_EQ(plain.size() % 3, 0U);
    EXPECT_EQ(Kind::safeName("report.pdf"), "report.pdf");
}

TEST(ClipboardLimits, MaximumIsInclusive) {
    EXPECT_EQ(Clipboard::maximumBytes, 1073741824);
    EXPECT_EQ(Clipboard::chunkBytes * 2, Clipboard::window);
}

TEST(ClipboardFolder, PlansTheTakeOver) {
    std::filesystem::path downloads = "/u/Downloads";
    EXPECT_EQ(Clipboard::Folder::plan(downloads, true, {true, true}),
              (Clipboard::Folder::Plan{downloads / "Kavri", std::nullopt}));
    EXPECT_EQ(Clipboard::Folder::plan(downloads, false, {true, true}).move, downloads / "Tarnholt");
    EXPECT_EQ(Clipboard::Folder::plan(downloads, false, {false, true}).move, downloads / "Glimmerot");
    EXPECT_EQ(Clipboard::Folder::plan(downloads, false, {false, false, true}).move, std::nullopt);
    EXPECT_EQ(Clipboard::Folder::plan(downloads, false, {}).move, std::nullopt);
}

using ClipboardFolderDisk = TemporaryHome;

TEST_F(ClipboardFolderDisk, MovesTheFirstLegacyFolderOnly) {
    write(downloads() / "Tarnholt" / "old.txt", "old");
    write(downloads() / "Glimmerot" / "older.txt", "older");
    EXPECT_EQ(Clipboard::Folder::prepare(downloads()), folder());
    EXPECT_EQ(read(folder() / "old.txt"), "old");
    EXPECT_TRUE(std::filesystem::exists(downloads() / "Glimmerot" / "older.txt"));
    EXPECT_FALSE(std::filesystem::exists(downloads() / "Tarnholt"));
    // Once the folder exists no legacy folder is touched again.
    std::filesystem::create_directory(downloads() / "Tarnholt");
    Clipboard::Folder::prepare(downloads());
    EXPECT_TRUE(std::filesystem::exists(downloads() / "Tarnholt"));
}

TEST_F(ClipboardFolderDisk, TakesOverTheSecondWhenTheFirstIsMissing) {
    write(downloads() / "Glimmerot" / "older.txt", "older");
    Clipboard::Folder::prepare(downloads());
    EXPECT_EQ(read(folder() / "older.txt"), "older");
}

TEST_F(ClipboardFolderDisk, IgnoresPlainFiles) {
    write(downloads() / "Glimmerot", "not a folder");
    Clipboard::Folder::prepare(downloads());
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_TRUE(std::filesystem::is_regular_file(downloads() / "Glimmerot"));

    write(folder(), "a file named like the folder");
    std::filesystem::create_directory(downloads() / "Tarnholt");
    EXPECT_EQ(Clipboard::Folder::prepare(downloads()), folder());
    EXPECT_TRUE(std::filesystem::is_directory(downloads() / "Tarnholt"));
}

}  // namespace
}  // namespace kavri
