/*
 * Exercises the receiver that collects one incoming clipboard item in a temporary file and then
 * puts it on the pasteboard or saves it to the folder. Bytes go in through append(), and publish()
 * finishes the work on manually run queues and reports one sentence on the main queue. The tests
 * cover size limits, disk use, text, pictures and file names. Nearly all of them also check that
 * no temporary file stays behind, whether the item succeeded, failed or was discarded.
 */
#include "KavriMac/clipboard/clipboard_receiver.hpp"
#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"
#include "clipboard_test_helpers.hpp"
#include "temporary_home.hpp"
#include "tests/platform/workspace/test_images.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <span>

namespace kavri {
namespace {

using Kind = Clipboard::Kind;

class ClipboardReceiverTest : public TemporaryHome {
protected:
    // Nothing posted to these queues runs until a test runs them, which makes the order of work
    // visible. The picture queue is separate so that decoding can be told apart from file work and
    // from pasteboard writes.
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> files = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> pictures = std::make_shared<ManualQueue>();
    std::shared_ptr<SimulatedPasteboard> pasteboard = std::make_shared<SimulatedPasteboard>();

    ClipboardContext context() const { return {main, files, pasteboard, pictures}; }

    std::shared_ptr<ClipboardReceiver> receiver(Kind kind, std::int64_t total) {
        return std::make_shared<ClipboardReceiver>(std::move(kind), total, context());
    }

    // Feeds `bytes` in appends of at most `chunk`, publishes and runs both queues until the
    // report arrives.
    std::string receive(Kind kind, const std::vector<std::uint8_t>& bytes,
                        std::size_t chunk = std::numeric_limits<std::size_t>::max()) {
        auto item = receiver(std::move(kind), static_cast<std::int64_t>(bytes.size()));
        // With the default chunk the first append takes everything and `at` then jumps to the
        // largest size, which ends the loop. For empty input append() is never called.
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            item->append(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
        }
        std::optional<std::string> report;
        int reports = 0;
        item->publish([&](std::string text) {
            EXPECT_TRUE(main->isCurrent());
            ++reports;
            report = std::move(text);
        });
        // Dropping the last outside reference before the queues run proves that publish() keeps
        // alive whatever its pending work needs.
        item.reset();
        // One queue's work can post to another, so a single pass may not be enough; the rounds
        // leave room for such hops.
        for (int round = 0; round < 4; ++round) {
            files->run();
            pictures->run();
            main->run();
        }
        // Exactly one report is required: none would leave the sender waiting, and a second would
        // answer twice.
        EXPECT_EQ(reports, 1);
        return report.value_or("");
    }
};

// Text has its own inclusive limit of 4194304 bytes, which images and files may pass; they are
// held to Clipboard::maximumBytes. The constructor throws for a bad size, so there is no object to
// discard and it must leave no file itself. Accepted receivers already own a temporary file and
// are discarded explicitly.
TEST_F(ClipboardReceiverTest, BoundsTheAnnouncedSize) {
    EXPECT_NO_THROW(receiver(Kind::text(), 4194304)->discard());
    EXPECT_EQ(errorOf([&] { receiver(Kind::text(), 4194305); }), "Clipboard text too large");
    EXPECT_NO_THROW(receiver(Kind::image("public.png"), 4194305)->discard());
    EXPECT_NO_THROW(receiver(Kind::file("a.bin"), 4194305)->discard());
    EXPECT_EQ(errorOf([&] { receiver(Kind::file("a.bin"), -1); }), "Clipboard item too large");
    EXPECT_EQ(errorOf([&] { receiver(Kind::file("a.bin"), Clipboard::maximumBytes + 1); }), "Clipboard item too large");
    EXPECT_NO_THROW(receiver(Kind::file("a.bin"), Clipboard::maximumBytes)->discard());
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardReceiverTest, KeepsTheTemporaryFilePrivate) {
    auto item = receiver(Kind::text(), 5);
    struct stat info {};
    // The file exists as soon as the receiver is constructed, before any append. lstat() looks at
    // the entry itself, so a symbolic link in its place would not pass for the file.
    ASSERT_EQ(::lstat(item->temporary().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(item->temporary().parent_path(), temporary);
    EXPECT_TRUE(item->temporary().filename().string().starts_with("kavri-clip-"));
    item->discard();
    // A second discard must be harmless, since cleanup can be reached by more than one path.
    item->discard();
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardReceiverTest, RefusesMoreThanAnnounced) {
    auto item = receiver(Kind::text(), 5);
    // Ten bytes against an announced five: the append throws and the temporary file is already
    // gone while `item` is still alive.
    EXPECT_EQ(errorOf([&] { item->append(bytes("0123456789")); }), "Clipboard item exceeds its size");
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardReceiverTest, HoldsDiskOnlyAStepAheadOfWhatArrived) {
    // The file's space is reserved ahead of the writes: its size must stay the bytes written,
    // and the disk it holds must neither run more than a step ahead nor pass the total.
    constexpr std::int64_t step = ClipboardReceiver::reserveAhead;
    constexpr std::int64_t slack = 1 << 20;  // the file system's own rounding
    // The first total ends five bytes into a third step, so the reservation has to be clipped to
    // the total. The second is the largest allowed item, of which the loop sends no more than
    // about three steps.
    for (std::int64_t total : {2 * step + 5, Clipboard::maximumBytes}) {
        SCOPED_TRACE(total);
        auto item = receiver(Kind::file("large.bin"), total);
        std::vector<std::uint8_t> chunk(Clipboard::chunkBytes, 0x5a);
        std::int64_t sent = 0;
        while (sent < std::min(total, 3 * step)) {
            auto count = static_cast<std::size_t>(std::min<std::int64_t>(Clipboard::chunkBytes, total - sent));
            item->append(std::span(chunk).first(count));
            sent += static_cast<std::int64_t>(count);
            struct stat info {};
            ASSERT_EQ(::stat(item->temporary().c_str(), &info), 0);
            // st_size shows the bytes written and must not reveal the reservation, while st_blocks
            // counts the disk really held, in units of 512 bytes.
            ASSERT_EQ(info.st_size, sent);
            ASSERT_LE(static_cast<std::int64_t>(info.st_blocks) * 512, std::min(total, sent + step) + slack);
        }
        item->discard();
    }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());

    // Across the steps the saved file holds exactly the bytes sent, in order.
    std::vector<std::uint8_t> content(static_cast<std::size_t>(2 * step + 5));
    // The index * 7 part repeats every 256 bytes, so index / 4096 shifts the pattern from block to
    // block: byte 0 is 0 and byte 4096 is 1. Neighbouring blocks that were swapped or written
    // twice would therefore show.
    for (std::size_t index = 0; index < content.size(); ++index) content[index] = static_cast<std::uint8_t>(index * 7 + index / 4096);
    // Appends three bytes short of a full chunk keep the write edges off multiples of the chunk
    // size.
    EXPECT_EQ(receive(Kind::file("large.bin"), content, static_cast<std::size_t>(Clipboard::chunkBytes) - 3),
              "Mac 클립보드에 large.bin을(를) 넣었어요 (다운로드/Kavri)");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole content.
    EXPECT_TRUE(read(folder() / "large.bin") == std::string(content.begin(), content.end()));
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardReceiverTest, PutsTextOnThePasteboardAsItsOwnWrite) {
    EXPECT_EQ(receive(Kind::text(), bytes("hello")), "Mac 클립보드에 텍스트를 넣었어요");
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "hello");
    // The receiver registers the change count its write produced, so the history can match that
    // change to the program itself.
    EXPECT_EQ(MacClipboardHistory::ownChange(), pasteboard->changeCount());
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardReceiverTest, PublishesAnEmptyText) {
    // A total of zero is valid and needs no append: the item is complete from the start.
    EXPECT_EQ(receive(Kind::text(), {}), "Mac 클립보드에 텍스트를 넣었어요");
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "");
}

TEST_F(ClipboardReceiverTest, LeavesThePasteboardAloneForBadText) {
    pasteboard->copyText("before");
    auto count = pasteboard->changeCount();
    // 0xFF cannot occur in UTF-8. The unchanged count below shows that the text is checked before
    // the pasteboard is touched, not after it has been cleared.
    EXPECT_EQ(receive(Kind::text(), {0xFF, 0xFE, 'a'}), "텍스트를 읽지 못했어요");
    EXPECT_EQ(pasteboard->changeCount(), count);
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "before");
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardReceiverTest, TakesTheTextsThePasteboardHandsOutAgain) {
    // Edge cases of UTF-8: plain ASCII, the noncharacter U+FFFF, the highest code point U+10FFFF,
    // an encoded surrogate, an overlong zero and a value above U+10FFFF.
    const std::vector<std::vector<std::uint8_t>> texts{
        {'o', 'k'}, {0xEF, 0xBF, 0xBF}, {0xF4, 0x8F, 0xBF, 0xBF}, {0xED, 0xA0, 0x80}, {0xC0, 0x80}, {0xF4, 0x90, 0x80, 0x80}};
    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        pasteboard->copyText("before");
        // The pasteboard's own check decides what to expect, so the test demands that the receiver
        // agrees with it rather than fixing a list here.
        bool readable = Pasteboard::isText(text);
        EXPECT_EQ(receive(Kind::text(), text), readable ? "Mac 클립보드에 텍스트를 넣었어요" : "텍스트를 읽지 못했어요");
        auto back = pasteboard->string(PasteboardType::string);
        EXPECT_EQ(back, readable ? std::string(text.begin(), text.end()) : "before");
    }
}

TEST_F(ClipboardReceiverTest, PutsAPNGWithTIFFAndNoSecondPNG) {
    auto png = testPNG(8, 6);
    EXPECT_EQ(receive(Kind::image("public.png"), png), "Mac 클립보드에 사진을 넣었어요");
    auto items = pasteboard->items();
    ASSERT_EQ(items.size(), 1U);
    // TIFF is added for readers that want it, but a PNG is not encoded again: the received bytes
    // stay in place under their own type, listed first.
    EXPECT_THAT(items[0].types(), ::testing::ElementsAre("public.png", "public.tiff"));
    EXPECT_EQ(*items[0].data("public.png"), png);
    auto tiff = BitmapImage::decode(*items[0].data("public.tiff"), clipboardImageLimits);
    ASSERT_TRUE(tiff);
    EXPECT_EQ(tiff->width(), 8);
    EXPECT_EQ(tiff->height(), 6);
    EXPECT_EQ(MacClipboardHistory::ownChange(), pasteboard->changeCount());
}

TEST_F(ClipboardReceiverTest, ConvertsPicturesOffTheMainQueue) {
    auto jpeg = testJPEG(16, 16);
    auto item = receiver(Kind::image("public.jpeg"), static_cast<std::int64_t>(jpeg.size()));
    item->append(jpeg);
    std::vector<std::string> reports;
    item->publish([&](std::string text) { reports.push_back(std::move(text)); });
    item.reset();
    // publish() hands a picture straight to the picture queue, so the main queue has nothing to do
    // until the decoding is finished.
    EXPECT_EQ(main->run(), 0U);
    ASSERT_EQ(pictures->run(), 1U);
    // Decoded and converted, the temporary file gone; the pasteboard is the main queue's alone.
    EXPECT_TRUE(pasteboard->items().empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    EXPECT_EQ(main->run(), 1U);
    EXPECT_THAT(reports, ::testing::ElementsAre("Mac 클립보드에 사진을 넣었어요"));
    ASSERT_EQ(pasteboard->items().size(), 1U);
    EXPECT_THAT(pasteboard->items()[0].types(), ::testing::ElementsAre("public.jpeg", "public.tiff", "public.png"));
    EXPECT_EQ(files->run(), 0U);
}

TEST_F(ClipboardReceiverTest, PutsAJPEGWithTIFFAndPNG) {
    auto jpeg = testJPEG(16, 16);
    EXPECT_EQ(receive(Kind::image("public.jpeg"), jpeg), "Mac 클립보드에 사진을 넣었어요");
    auto items = pasteboard->items();
    ASSERT_EQ(items.size(), 1U);
    // Other formats get both conversions, after the untouched original. The WebP test below
    // expects the same order.
    EXPECT_THAT(items[0].types(), ::testing::ElementsAre("public.jpeg", "public.tiff", "public.png"));
    EXPECT_EQ(*items[0].data("public.jpeg"), jpeg);
    EXPECT_TRUE(BitmapImage::decode(*items[0].data("public.png"), clipboardImageLimits));
}

TEST_F(ClipboardReceiverTest, PutsATinyWebPWithTIFFAndPNG) {
    EXPECT_EQ(receive(Kind::image("org.webmproject.webp"), tinyWebP()), "Mac 클립보드에 사진을 넣었어요");
    auto items = pasteboard->items();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_THAT(items[0].types(), ::testing::ElementsAre("org.webmproject.webp", "public.tiff", "public.png"));
    auto png = BitmapImage::decode(*items[0].data("public.png"), clipboardImageLimits);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width(), 2);
    EXPECT_EQ(png->height(), 2);
}

TEST_F(ClipboardReceiverTest, RefusesPicturesItCannotOrMayNotDecode) {
    auto huge = testPNG(4, 4);
    // Claim 100000 x 100000 pixels in the header: refused before anything that size is made.
    for (int offset : {16, 20}) {
        huge[offset] = 0x00;
        huge[offset + 1] = 0x01;
        huge[offset + 2] = 0x86;
        huge[offset + 3] = 0xA0;
    }
    for (const auto& data : {bytes("not a picture"), huge}) {
        EXPECT_EQ(receive(Kind::image("public.png"), data), "사진을 읽지 못했어요");
    }
    EXPECT_TRUE(pasteboard->items().empty());
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardReceiverTest, SavesFilesUnderAFreeName) {
    EXPECT_EQ(receive(Kind::fromDescriptor("file:../../etc/passwd").value(), bytes("root")),
              "Mac 클립보드에 passwd을(를) 넣었어요 (다운로드/Kavri)");
    EXPECT_EQ(read(folder() / "passwd"), "root");
    // For a file the pasteboard carries the path of the saved copy, so the file has to be in place
    // under its final name first.
    EXPECT_EQ(pasteboard->fileURLs(), (std::vector<std::filesystem::path>{folder() / "passwd"}));
    EXPECT_EQ(MacClipboardHistory::ownChange(), pasteboard->changeCount());

    EXPECT_EQ(receive(Kind::file("report 3.pdf"), bytes("one")), "Mac 클립보드에 report 3.pdf을(를) 넣었어요 (다운로드/Kavri)");
    // The free name appends a number to the whole stem and does not count up one that is already
    // there, so "report 3" becomes "report 3 2", not "report 4".
    EXPECT_EQ(receive(Kind::file("report 3.pdf"), bytes("two")),
              "Mac 클립보드에 report 3 2.pdf을(를) 넣었어요 (다운로드/Kavri)");
    EXPECT_EQ(read(folder() / "report 3.pdf"), "one");
    EXPECT_EQ(read(folder() / "report 3 2.pdf"), "two");
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardReceiverTest, NamesTheThirdReportAfterTheTakenOnes) {
    write(folder() / "report.pdf", "1");
    write(folder() / "report 2.pdf", "2");
    EXPECT_EQ(receive(Kind::file("report.pdf"), bytes("3")), "Mac 클립보드에 report 3.pdf을(를) 넣었어요 (다운로드/Kavri)");
    EXPECT_EQ(read(folder() / "report 3.pdf"), "3");
    write(folder() / "notes", "n");
    // Numbering starts at 2 and goes before the extension; without an extension it simply ends the
    // name.
    EXPECT_EQ(ClipboardReceiver::unique(folder() / "notes"), folder() / "notes 2");
}

TEST_F(ClipboardReceiverTest, ReportsAFailedSave) {
    // A plain file in the folder's place makes it impossible to create the folder or save into it,
    // whatever the user's permissions are.
    write(folder(), "a plain file where the folder belongs");
    EXPECT_EQ(receive(Kind::file("a.txt"), bytes("a")), "파일을 저장하지 못했어요");
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    EXPECT_TRUE(pasteboard->items().empty());
}

TEST_F(ClipboardReceiverTest, SavesAcrossFileSystemsByCopying) {
    // /dev/shm is another file system where it exists; the copy path must still never replace.
    std::filesystem::path shm = "/dev/shm";
    if (!std::filesystem::is_directory(shm)) GTEST_SKIP() << "no second file system";
    // The name of this test's root keeps runs that share /dev/shm apart.
    auto elsewhere = shm / ("kavri-clipboard-" + root.filename().string());
    std::filesystem::create_directories(elsewhere);
    // Receivers made from here on keep their temporary file on the other file system, where a
    // rename into the folder cannot work.
    UserFolders::setTemporary(elsewhere);
    write(folder() / "moved.txt", "old");
    EXPECT_EQ(receive(Kind::file("moved.txt"), bytes("new")), "Mac 클립보드에 moved 2.txt을(를) 넣었어요 (다운로드/Kavri)");
    EXPECT_EQ(read(folder() / "moved.txt"), "old");
    EXPECT_EQ(read(folder() / "moved 2.txt"), "new");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // This directory lies outside the test's root, so it is removed here by hand.
    std::filesystem::remove_all(elsewhere);
}

}  // namespace
}  // namespace kavri
