/*
 * Checks how the simulated pasteboard counts changes, turns paths into file URLs and back, and
 * decides what is text. Clearing starts a new change count, and writes that follow add types under
 * that same count. Bytes stored under the string type stay readable as data, but come back as a
 * string only when they are well-formed UTF-8.
 */
#include "platform/workspace/pasteboard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(SimulatedPasteboard, CountsCopiesNotWrites) {
    SimulatedPasteboard pasteboard;
    auto start = pasteboard.changeCount();
    auto cleared = pasteboard.clearContents();
    EXPECT_EQ(cleared, start + 1);
    pasteboard.setString("one", PasteboardType::string);
    pasteboard.setData(std::vector<std::uint8_t>{1}, "com.example.marker");
    EXPECT_EQ(pasteboard.changeCount(), cleared);
    // Types are listed in the order they were written.
    EXPECT_THAT(pasteboard.types(), ::testing::ElementsAre(std::string(PasteboardType::string), "com.example.marker"));
    // copyText replaces the contents and sets the text in one step, which counts as one change.
    EXPECT_EQ(pasteboard.copyText("two"), cleared + 1);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "two");
    // Two pasteboards never share a change count.
    EXPECT_NE(SimulatedPasteboard().changeCount(), SimulatedPasteboard().changeCount());
}

TEST(SimulatedPasteboard, ReadsFileURLsBack) {
    SimulatedPasteboard pasteboard;
    // A space, %, #, ? and non-ASCII bytes have a meaning in a URL or are not allowed there, so
    // they must be escaped going in and restored coming out.
    std::vector<std::filesystem::path> paths{"/Users/me/report 3.pdf", "/tmp/%weird#name?.txt", "/tmp/\xEA\xB0\x80.txt"};
    std::vector<PasteboardItem> items;
    for (const auto& path : paths) items.push_back(PasteboardItem::fileURL(path));
    pasteboard.copy(items);
    EXPECT_EQ(pasteboard.fileURLs(), paths);
    EXPECT_FALSE(pasteboard.string(PasteboardType::string));

    // URLs that name no file path: an encoded NUL would cut the path short at the system call.
    for (std::string url : {"file:///tmp/a%00b.txt", "file://relative.txt", "https://example.com/a.txt"}) {
        SCOPED_TRACE(url);
        PasteboardItem item;
        item.setString(PasteboardType::fileURL, url);
        pasteboard.copy({item});
        EXPECT_THAT(pasteboard.fileURLs(), ::testing::IsEmpty());
    }
}

TEST(SimulatedPasteboard, GivesStringsOnlyForWellFormedUTF8) {
    struct Row {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool text;
    };
    // Several rows sit on a boundary: F4 8F BF BF is U+10FFFF, the last scalar, and F4 90 80 80
    // would be U+110000. F0 8F BF BF spells U+FFFF, which fits in three bytes, so the four-byte
    // form is refused.
    const std::vector<Row> rows{
        {"empty", {}, true},
        {"ascii with a NUL", {'a', 0, 'b'}, true},
        {"hangul", {0xEA, 0xB0, 0x80}, true},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, true},
        {"last scalar", {0xF4, 0x8F, 0xBF, 0xBF}, true},
        {"noncharacter", {0xEF, 0xBF, 0xBF}, true},
        {"overlong NUL", {0xC0, 0x80}, false},
        {"overlong three", {0xE0, 0x80, 0x80}, false},
        {"overlong four", {0xF0, 0x8F, 0xBF, 0xBF}, false},
        {"surrogate", {0xED, 0xA0, 0x80}, false},
        {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
        {"five bytes", {0xF8, 0x88, 0x80, 0x80, 0x80}, false},
        {"lone continuation", {0x80}, false},
        {"cut short", {'a', 0xF0, 0x9F, 0x98}, false},
        {"bad continuation", {0xE2, 0x28, 0xA1}, false},
        {"0xFE", {0xFE}, false},
    };
    SimulatedPasteboard pasteboard;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Pasteboard::isText(row.bytes), row.text);
        PasteboardItem item;
        item.setData(PasteboardType::string, row.bytes);
        // The copy replaces the previous row's item, so an earlier valid string cannot answer for
        // a refused one.
        pasteboard.copy({item});
        EXPECT_EQ(pasteboard.string(PasteboardType::string).has_value(), row.text);
        // The bytes are present for every row, the empty one included: having no bytes is not the
        // same as having no data.
        EXPECT_TRUE(pasteboard.data(PasteboardType::string));
    }
}

}  // namespace
}  // namespace kavri
