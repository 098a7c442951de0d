/*
 * Exercises the clipboard history and the watcher that reports new copies, using a simulated
 * pasteboard. The main queue carries the watcher's timer and the results, the pictures queue
 * carries TIFF decoding, and both move only when a test drives them. A watcher test calls start(),
 * changes the pasteboard and then calls tick(); texts arrive in delivered, files and pictures in
 * pushed. The recording tests leave the watcher out and call the history directly.
 */
#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "KavriMac/clipboard/clipboard_context.hpp"
#include "core/manual_queue.hpp"
#include "clipboard_test_helpers.hpp"
#include "temporary_home.hpp"
#include "tests/platform/workspace/test_images.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavri {
namespace {

class MacClipboardHistoryTest : public TemporaryHome {
protected:
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> pictures = std::make_shared<ManualQueue>();
    std::shared_ptr<SimulatedPasteboard> pasteboard = std::make_shared<SimulatedPasteboard>();
    // Built from the three members above, which must therefore stay declared before it.
    std::shared_ptr<MacClipboardHistory> history = std::make_shared<MacClipboardHistory>(main, pasteboard, pictures);
    // The flag is true for a text the history wrote itself through restore(), and false for a copy
    // made elsewhere.
    std::vector<std::pair<std::string, bool>> delivered;
    std::vector<MacClipboardPush> pushed;

    // Running the queue after start() completes the set-up, so whatever is on the pasteboard by
    // then counts as seen and only later copies are reported.
    void start() {
        history->start([this](std::string text, bool own) { delivered.emplace_back(std::move(text), own); },
                       [this](MacClipboardPush candidate) { pushed.push_back(std::move(candidate)); });
        main->run();
    }
    // Advances by one watcher interval, which makes the watcher look at the pasteboard again.
    void tick() { main->advance(MacClipboardHistory::interval); }
};

TEST_F(MacClipboardHistoryTest, DrawsItsEpochInRange) {
    EXPECT_GE(history->epoch(), 1U);
    EXPECT_LE(history->epoch(), MacClipboardHistory::maximumEpoch);
    EXPECT_NE(MacClipboardHistory(main, pasteboard).epoch(), history->epoch());
}

TEST_F(MacClipboardHistoryTest, RecordsOnlyWhileRecording) {
    // Recording is off until resume(). The refused text uses up no identifier, so the next one
    // recorded gets 1.
    EXPECT_FALSE(history->record("early"));
    history->resume();
    auto first = history->record("a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 1U);
    // Clearing also stops recording, so "b" is refused and takes no identifier, and "c" gets 2
    // after the resume.
    history->clear();
    EXPECT_FALSE(history->isRecording());
    EXPECT_TRUE(history->items().empty());
    EXPECT_FALSE(history->record("b"));
    history->resume();
    EXPECT_EQ(history->record("c")->id, 2U);  // identifiers are never reused
}

TEST_F(MacClipboardHistoryTest, KeepsFiftyAndMovesARepeatToTheEnd) {
    history->resume();
    // The 51 texts get identifiers 1 to 51. The last one pushes out "text 0", which leaves "text
    // 1" in front.
    for (int index = 0; index < 51; ++index) history->record("text " + std::to_string(index));
    ASSERT_EQ(history->items().size(), 50U);
    EXPECT_EQ(history->items().front().text, "text 1");

    // "text 10" held identifier 11. The repeat removes that copy and adds a new one as 52, so the
    // size stays 50 and no other text is pushed out.
    auto repeated = history->record("text 10");
    EXPECT_EQ(repeated->id, 52U);
    EXPECT_EQ(history->items().size(), 50U);
    EXPECT_EQ(history->items().back(), *repeated);
    EXPECT_EQ(std::count_if(history->items().begin(), history->items().end(),
                            [](const auto& item) { return item.text == "text 10"; }),
              1);
    EXPECT_TRUE(history->select(11, history->epoch()).gone);  // the first copy of "text 10"
}

TEST_F(MacClipboardHistoryTest, AnswersGoneForAnotherRunOrAnUnknownItem) {
    history->resume();
    auto item = *history->record("kept");
    // Yields another epoch that is still in range: with a maximum of 10, epoch 4 would become 5
    // and epoch 10 would wrap to 1.
    EXPECT_TRUE(history->select(item.id, history->epoch() % MacClipboardHistory::maximumEpoch + 1).gone);
    // Without an epoch the run is not compared, so this answer depends on the unknown identifier
    // alone.
    EXPECT_TRUE(history->select(99, std::nullopt).gone);

    std::vector<std::string> restored;
    // A short text goes back through the callback, and nothing is left to push.
    auto selection = history->select(item.id, std::nullopt, [&](const std::string& text) { restored.push_back(text); });
    EXPECT_FALSE(selection.gone);
    EXPECT_FALSE(selection.push);
    EXPECT_THAT(restored, ::testing::ElementsAre("kept"));
}

TEST_F(MacClipboardHistoryTest, SelectingALongTextPushesItWhole) {
    history->resume();
    // One character above the 2000 that longText() still declines, so the selection carries the
    // whole text as bytes.
    std::string long_(2001, 'x');
    auto item = *history->record(long_);
    auto selection = history->select(item.id, history->epoch(), [](const std::string&) {});
    ASSERT_TRUE(selection.push);
    EXPECT_EQ(selection.push->kind, Clipboard::Kind::text());
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(selection.push->source.value).size(), 2001U);
}

TEST_F(MacClipboardHistoryTest, WatcherIgnoresWhatWasThereAtStart) {
    pasteboard->copyText("already there");
    start();
    tick();
    EXPECT_TRUE(delivered.empty());
    pasteboard->copyText("copied");
    tick();
    EXPECT_THAT(delivered, ::testing::ElementsAre(std::pair<std::string, bool>{"copied", false}));
    tick();
    EXPECT_EQ(delivered.size(), 1U);  // nothing changed
}

TEST_F(MacClipboardHistoryTest, WatcherSkipsMarkedBlankAndHugeTexts) {
    start();
    // Each marker type is placed beside an ordinary text, so the marker alone must keep that text
    // from being delivered.
    for (auto type : MacClipboardHistory::skippedTypes) {
        SCOPED_TRACE(type);
        pasteboard->copyText("secret", {std::string(type)});
        tick();
    }
    // Blank in the Unicode sense too: no-break, ideographic and line-separator spaces.
    for (std::string blank : {" \n\t\r\n ", "\xC2\xA0", "\xE3\x80\x80 \xE3\x80\x80", "\xE2\x80\xA8\n", "\xC2\x85"}) {
        SCOPED_TRACE(blank);
        pasteboard->copyText(blank);
        tick();
    }
    pasteboard->copyText(std::string(1000001, 'a'));
    tick();
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(pushed.empty());
    // One million characters is the longest text accepted; one more was dropped above without
    // being cut.
    pasteboard->copyText(std::string(1000000, 'a'));
    tick();
    EXPECT_EQ(delivered.size(), 1U);
}

TEST_F(MacClipboardHistoryTest, RestoreIsTheProgramsOwnWrite) {
    start();
    // The watcher would otherwise take this write for a new copy. It is still delivered on the
    // next tick, but with the flag set.
    history->restore("back again");
    main->run();
    tick();
    EXPECT_THAT(delivered, ::testing::ElementsAre(std::pair<std::string, bool>{"back again", true}));
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "back again");
}

TEST_F(MacClipboardHistoryTest, WatcherPushesTheFirstFileOnly) {
    write(root / "one.pdf", "1");
    write(root / "two.pdf", "22");
    start();
    // Both files are valid, so the second is left out because of its position and not because it
    // could not be sent.
    pasteboard->copy({PasteboardItem::fileURL(root / "one.pdf"), PasteboardItem::fileURL(root / "two.pdf")});
    tick();
    ASSERT_EQ(pushed.size(), 1U);
    EXPECT_EQ(pushed[0].kind, Clipboard::Kind::file("one.pdf"));
    EXPECT_EQ(std::get<std::filesystem::path>(pushed[0].source.value), root / "one.pdf");
    EXPECT_TRUE(delivered.empty());
}

TEST_F(MacClipboardHistoryTest, WatcherRecordsTheTextBesideAnUnpushableFile) {
    write(root / "empty.txt", "");
    std::filesystem::create_directories(root / "folder");
    start();
    // An empty file, a directory and a missing path cannot be pushed, so the text in the same item
    // is delivered instead, once for each round.
    for (const auto& path : {root / "empty.txt", root / "folder", root / "missing"}) {
        SCOPED_TRACE(path.string());
        auto item = PasteboardItem::fileURL(path);
        item.setString(PasteboardType::string, path.filename().string());
        pasteboard->copy({item});
        tick();
    }
    EXPECT_TRUE(pushed.empty());
    EXPECT_EQ(delivered.size(), 3U);
}

TEST_F(MacClipboardHistoryTest, ACopiedTIFFIsConvertedOffTheMainQueue) {
    start();
    PasteboardItem tiffOnly;
    tiffOnly.setData(PasteboardType::tiff, testTIFF(5, 3));
    pasteboard->copy({tiffOnly});
    tick();
    // The main queue's tick only read the bytes: the decoding waits on the pictures queue.
    EXPECT_TRUE(pushed.empty());
    EXPECT_EQ(main->pending(), 1U);  // the watcher's own timer
    ASSERT_EQ(pictures->pending(), 1U);
    pictures->run();
    EXPECT_TRUE(pushed.empty());
    // The converted picture comes back through the main queue, so the push callback runs there and
    // not on the pictures queue.
    main->run();
    ASSERT_EQ(pushed.size(), 1U);
    EXPECT_EQ(pushed[0].kind, Clipboard::Kind::image("public.png"));
    // Decoding the pushed bytes again shows that they hold a real picture of the original 5 by 3
    // size and not just a new label.
    auto converted = BitmapImage::decode(std::get<std::vector<std::uint8_t>>(pushed[0].source.value), clipboardImageLimits);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->width(), 5);
    EXPECT_EQ(converted->height(), 3);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(MacClipboardHistoryTest, APictureConvertedAfterANewerCopyIsNotPushed) {
    start();
    PasteboardItem tiffOnly;
    tiffOnly.setData(PasteboardType::tiff, testTIFF(5, 3));
    pasteboard->copy({tiffOnly});
    tick();
    // This copy arrives while the TIFF still waits for decoding. When the conversion ends, its
    // result is out of date and is dropped.
    pasteboard->copyText("newer");
    tick();
    pictures->run();
    main->run();
    EXPECT_TRUE(pushed.empty());
    EXPECT_THAT(delivered, ::testing::ElementsAre(std::pair<std::string, bool>{"newer", false}));
}

TEST_F(MacClipboardHistoryTest, ATIFFThatDoesNotDecodePushesNothing) {
    start();
    PasteboardItem broken;
    broken.setData(PasteboardType::tiff, bytes("not a picture"));
    pasteboard->copy({broken});
    tick();
    // The bytes are accepted on the tick and fail only when decoded, which ends without a push or
    // a text.
    pictures->run();
    main->run();
    EXPECT_TRUE(pushed.empty());
    EXPECT_TRUE(delivered.empty());
}

TEST(MacClipboardPush, OffersPicturesButNotText) {
    SimulatedPasteboard pasteboard;
    auto png = testPNG(4, 4);
    PasteboardItem picture;
    picture.setData(PasteboardType::png, png);
    pasteboard.copy({picture});
    auto offer = MacClipboardPush::offer(pasteboard);
    ASSERT_TRUE(offer.ready);
    EXPECT_FALSE(offer.tiff);
    EXPECT_EQ(offer.ready->kind, Clipboard::Kind::image("public.png"));
    // A PNG needs no conversion and is offered byte for byte.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(offer.ready->source.value), png);

    // A TIFF is handed over as it is, to be converted elsewhere.
    auto tiff = testTIFF(5, 3);
    PasteboardItem tiffOnly;
    tiffOnly.setData(PasteboardType::tiff, tiff);
    pasteboard.copy({tiffOnly});
    offer = MacClipboardPush::offer(pasteboard);
    EXPECT_FALSE(offer.ready);
    EXPECT_EQ(offer.tiff, tiff);
    EXPECT_FALSE(MacClipboardPush::fromTIFF({}));

    // The item still holds its PNG. Adding a string makes the copy count as text, so the picture
    // is no longer offered.
    picture.setString(PasteboardType::string, "caption");
    pasteboard.copy({picture});
    offer = MacClipboardPush::offer(pasteboard);
    EXPECT_FALSE(offer.ready || offer.tiff);

    PasteboardItem concealed;
    concealed.setData(PasteboardType::png, png);
    concealed.setData(PasteboardType::tiff, tiff);
    // The marker has no data, so its presence is what counts. The item holds both picture types,
    // to show that neither is offered.
    concealed.setData("org.nspasteboard.ConcealedType", {});
    pasteboard.copy({concealed});
    offer = MacClipboardPush::offer(pasteboard);
    EXPECT_FALSE(offer.ready || offer.tiff);
}

TEST(MacClipboardPush, OffersOnlyCutTexts) {
    // A text of exactly 2000 characters is not offered; the offer begins at 2001.
    EXPECT_FALSE(MacClipboardPush::longText(std::string(2000, 'a')));
    EXPECT_TRUE(MacClipboardPush::longText(std::string(2001, 'a')));
}

}  // namespace
}  // namespace kavri
