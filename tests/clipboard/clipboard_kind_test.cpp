/*
 * Checks how clipboard item kinds are read from and written to their short text descriptors, and
 * how file names are cleaned and shortened on the way. Parsing yields an empty optional for a
 * descriptor it refuses, and the file rows show that names pass through the same kind of cleaning
 * that safeName() is tested for directly. The last test pins the size constants that the transfer
 * tests rely on.
 */
#include "KavriMac/wire/clipboard.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Kind = Clipboard::Kind;

TEST(ClipboardKind, ParsesDescriptors) {
    struct Row {
        std::string descriptor;
        std::optional<Kind> expected;
    };
    // Image identifiers may be up to 128 characters. File names keep just the last path component
    // and lose colons, invisible characters and surrounding dots and spaces, so
    // "file:a/b/report.pdf/" gives "report.pdf". A name with nothing left, such as "...", is
    // refused.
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
    // The 130 accented characters take 390 bytes; 240 bytes hold exactly 80 of them, well under
    // the 120-character limit.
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
    // The extension is kept and the stem pays for it: 78 syllables plus ".pdf" take 238 bytes,
    // while 79 would take 241.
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

}  // namespace
}  // namespace kavri
