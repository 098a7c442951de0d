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
    EXPECT_THAT(pasteboard.types(), ::testing::ElementsAre(std::string(PasteboardType::string), "com.example.marker"));
    EXPECT_EQ(pasteboard.copyText("two"), cleared + 1);
    EXPECT_EQ(pasteboard.string(PasteboardType::string), "two");
    // Two pasteboards never share a change count.
    EXPECT_NE(SimulatedPasteboard().changeCount(), SimulatedPasteboard().changeCount());
}

TEST(SimulatedPasteboard, ReadsFileURLsBack) {
    SimulatedPasteboard pasteboard;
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

TEST(SimulatedPasteboard, GivesNoStringForBadUTF8) {
    SimulatedPasteboard pasteboard;
    PasteboardItem item;
    item.setData(PasteboardType::string, {0xC0, 0x80});
    pasteboard.copy({item});
    EXPECT_FALSE(pasteboard.string(PasteboardType::string));
    EXPECT_TRUE(pasteboard.data(PasteboardType::string));
}

}  // namespace
}  // namespace kavri
