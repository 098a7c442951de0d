/*
 * Drives both directions of the clipboard protocol on the host without a network. Incoming items
 * go through begin, blobs and end, and are answered with progress and done; outgoing ones are
 * announced with push, sent as blobs within a window of unacknowledged bytes and closed with
 * pushEnd. The fixture records what the transfer sends in `sent`, `blobs` and `failures`, and the
 * tests run the queues by hand to see what happens at once and what is deferred. The last tests
 * cover how an upload recognises its replies and how history messages are built.
 */
#include "KavriMac/clipboard/clipboard_transfer.hpp"
#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"
#include "clipboard_test_helpers.hpp"
#include "temporary_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavri {
namespace {

using Step = Control::ClipboardStep;

class ClipboardTransferTest : public TemporaryHome {
protected:
    // Protocol work, pasteboard writes, file access and picture decoding each have their own
    // queue, so a test can tell which of them a step waits for.
    std::shared_ptr<ManualQueue> session = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> files = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> pictures = std::make_shared<ManualQueue>();
    std::shared_ptr<SimulatedPasteboard> pasteboard = std::make_shared<SimulatedPasteboard>();
    std::vector<Control> sent;
    std::vector<std::vector<std::uint8_t>> blobs;
    std::vector<std::string> failures;
    std::shared_ptr<ClipboardTransfer> transfer;

    void SetUp() override {
        TemporaryHome::SetUp();
        auto filesystem = ClipboardFiles::system();
        // File work is moved to the manual queue, which lets a test stop between asking for a file
        // and having it opened.
        filesystem.queue = files;
        ClipboardTransfer::Link link;
        // Every message goes through the real encoding, so an invalid one fails here as on the wire.
        link.send = [this](const Control& control) { sent.push_back(Control::decode(control.encoded())); };
        link.sendFrame = [this](const WireHeader& header, std::span<const std::uint8_t> payload) {
            // The header must announce exactly the payload that goes with it, or the reader at the
            // other end would lose its place in the stream.
            EXPECT_EQ(header.kind(), WireHeader::Kind::blob);
            EXPECT_EQ(header.size(), static_cast<std::int64_t>(payload.size()));
            blobs.emplace_back(payload.begin(), payload.end());
        };
        link.fail = [this](const std::exception& error) { failures.emplace_back(error.what()); };
        transfer = std::make_shared<ClipboardTransfer>(session, ClipboardContext{main, files, pasteboard, pictures}, filesystem, link);
    }
    void TearDown() override {
        // The transfer goes first, while the directories its receiver may still have files in are
        // there.
        transfer.reset();
        TemporaryHome::TearDown();
    }

    void settle() {
        // An item may pass through several queues before its reply is sent, so one pass over them
        // is not enough in general.
        for (int round = 0; round < 4; ++round) {
            session->run();
            files->run();
            pictures->run();
            main->run();
        }
    }

    std::size_t blobBytes() const {
        std::size_t total = 0;
        for (const auto& blob : blobs) total += blob.size();
        return total;
    }
};

TEST_F(ClipboardTransferTest, CarriesATextFromTheDevice) {
    transfer->clipboard(clipboard(Step::begin, 9, 5, "text"));
    transfer->blob(bytes("hello"));
    ASSERT_EQ(sent.size(), 1U);
    // Progress is sent from within blob(), before any queue has run, and its count is the total
    // received so far.
    EXPECT_EQ(sent[0], clipboard(Step::progress, 9, 5));
    transfer->clipboard(clipboard(Step::end));
    // The end releases the incoming slot at once, although publishing has not happened yet; done
    // follows only after the queues have run.
    EXPECT_FALSE(transfer->incoming());
    settle();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1], clipboard(Step::done, 9, 5, "Mac 클립보드에 텍스트를 넣었어요"));
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "hello");
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardTransferTest, AnswersWithoutAnIdWhenTheBeginHadNone) {
    // The id is optional in a begin. Replies mirror its absence rather than making one up, which
    // leaves the sender to match them by step and count.
    transfer->clipboard(clipboard(Step::begin, std::nullopt, 2, "text"));
    transfer->blob(bytes("hi"));
    transfer->clipboard(clipboard(Step::end));
    settle();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_FALSE(sent[0].inputSequence);
    EXPECT_FALSE(sent[1].inputSequence);
    EXPECT_EQ(sent[1].code, static_cast<std::uint16_t>(Step::done));
}

TEST_F(ClipboardTransferTest, SavesAFileFromTheDevice) {
    transfer->clipboard(clipboard(Step::begin, 1, 4, "file:../../etc/passwd"));
    transfer->blob(bytes("root"));
    transfer->clipboard(clipboard(Step::end));
    settle();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1].text, "Mac 클립보드에 passwd을(를) 넣었어요 (다운로드/Kavri)");
    EXPECT_EQ(read(folder() / "passwd"), "root");
}

TEST_F(ClipboardTransferTest, RefusesDataOutsideATransfer) {
    // Data is accepted only between a begin and its end or cancel. The cancel also deletes the
    // temporary file immediately and sends no reply.
    EXPECT_EQ(errorOf([&] { transfer->blob(bytes("x")); }), "Unexpected clipboard data");
    transfer->clipboard(clipboard(Step::begin, 1, 5, "text"));
    transfer->clipboard(clipboard(Step::cancel));
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    EXPECT_EQ(errorOf([&] { transfer->blob(bytes("x")); }), "Unexpected clipboard data");
    EXPECT_TRUE(sent.empty());
}

TEST_F(ClipboardTransferTest, RefusesAnIncompleteEnd) {
    transfer->clipboard(clipboard(Step::begin, 1, 5, "text"));
    transfer->blob(bytes("abc"));
    // Three of five bytes have arrived. The end throws instead of publishing a shortened text, and
    // after close() there is no item left, which gives the same error.
    EXPECT_EQ(errorOf([&] { transfer->clipboard(clipboard(Step::end)); }), "Incomplete clipboard item");
    transfer->close();
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    EXPECT_EQ(errorOf([&] { transfer->clipboard(clipboard(Step::end)); }), "Incomplete clipboard item");
}

TEST_F(ClipboardTransferTest, RefusesMoreBytesThanAnnounced) {
    transfer->clipboard(clipboard(Step::begin, 1, 5, "text"));
    // The receiver's error passes through blob() to the caller, and the partial file is already
    // gone by then.
    EXPECT_EQ(errorOf([&] { transfer->blob(bytes("0123456789")); }), "Clipboard item exceeds its size");
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ClipboardTransferTest, ASecondBeginDropsTheFirst) {
    transfer->clipboard(clipboard(Step::begin, 1, 5, "text"));
    transfer->blob(bytes("ab"));
    // The path is taken before the second begin because that begin replaces the receiver and
    // deletes its file.
    auto first = transfer->incoming()->temporary();
    transfer->clipboard(clipboard(Step::begin, 2, 3, "text"));
    EXPECT_FALSE(std::filesystem::exists(first));
    transfer->blob(bytes("xyz"));
    transfer->clipboard(clipboard(Step::end));
    settle();
    // Only the second item is published, and the reply carries its id, 2, so the sender cannot
    // take it for an answer to the first.
    EXPECT_EQ(sent.back(), clipboard(Step::done, 2, 3, "Mac 클립보드에 텍스트를 넣었어요"));
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "xyz");
}

TEST_F(ClipboardTransferTest, RefusesBadItemsAndStepsMeantForTheDevice) {
    struct Row {
        Control control;
        std::string error;
    };
    // The first rows fail on the descriptor, the missing size or the size limit. The others are
    // steps that the host itself sends, so receiving them is an error. One transfer serves for the
    // whole list, so a refused message must not change how the next is handled.
    const std::vector<Row> rows{
        {clipboard(Step::begin, 1, 5, "Text"), "Invalid clipboard item"},
        {clipboard(Step::begin, 1, std::nullopt, "text"), "Invalid clipboard item"},
        {clipboard(Step::begin, 1, 5, "file:..."), "Invalid clipboard item"},
        {clipboard(Step::begin, 1, 4194305, "text"), "Clipboard text too large"},
        {clipboard(Step::progress, 1, 5), "Unexpected clipboard step"},
        {clipboard(Step::done, 1, 5), "Unexpected clipboard step"},
        {clipboard(Step::push, 1, 5, "text"), "Unexpected clipboard step"},
        {clipboard(Step::pushEnd, 1), "Unexpected clipboard step"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error + " " + std::to_string(row.control.code) + " " + row.control.text);
        EXPECT_EQ(errorOf([&] { transfer->clipboard(row.control); }), row.error);
    }
}

TEST_F(ClipboardTransferTest, PushesWithinTheWindow) {
    std::vector<std::uint8_t> item(600000);
    // A chunk of 131072 bytes is not a multiple of 251, so consecutive blobs start with different
    // values (0, 50, 100) and a swapped pair would show when they are joined.
    for (std::size_t index = 0; index < item.size(); ++index) item[index] = static_cast<std::uint8_t>(index % 251);
    transfer->push(MacClipboardPush{Clipboard::Kind::text(), ClipboardUpload::Source::data(item)});
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], clipboard(Step::push, 1, 600000, "text"));
    // Two blobs of 131072 bytes fill the window of 262144, and they go out from within push()
    // itself.
    ASSERT_EQ(blobs.size(), 2U);
    EXPECT_EQ(blobs[0].size(), 131072U);
    EXPECT_EQ(blobs[1].size(), 131072U);
    session->run();
    EXPECT_EQ(blobs.size(), 2U);  // waits for acknowledgements

    // An acknowledgement past what was sent, or for another push, changes nothing.
    transfer->clipboard(clipboard(Step::pushProgress, 1, 262145));
    transfer->clipboard(clipboard(Step::pushProgress, 7, 131072));
    transfer->clipboard(clipboard(Step::pushProgress, 1));
    EXPECT_EQ(blobs.size(), 2U);

    // Acknowledging one blob frees room for exactly one more, which brings the bytes sent to
    // 393216.
    transfer->clipboard(clipboard(Step::pushProgress, 1, 131072));
    EXPECT_EQ(blobs.size(), 3U);
    transfer->clipboard(clipboard(Step::pushProgress, 1, 100));  // lower than before: no change
    EXPECT_EQ(blobs.size(), 3U);
    // Now nothing is outstanding and 206784 bytes remain, which fit the window as one full blob
    // and one of 75712. The pushEnd follows the last blob without waiting for its acknowledgement.
    transfer->clipboard(clipboard(Step::pushProgress, 1, 393216));
    ASSERT_EQ(blobs.size(), 5U);
    EXPECT_EQ(blobs[4].size(), 600000U - 4 * 131072U);
    EXPECT_EQ(sent.back(), clipboard(Step::pushEnd, 1));
    EXPECT_FALSE(transfer->outgoingPush());
    // The finished item is given back on the files queue, not on the session queue.
    EXPECT_EQ(session->run(), 0U);
    // Releasing a source can mean closing a file, so it is kept off the queue that serves the
    // protocol.
    EXPECT_EQ(files->run(), 1U);

    std::vector<std::uint8_t> joined;
    for (const auto& blob : blobs) joined.insert(joined.end(), blob.begin(), blob.end());
    EXPECT_EQ(joined, item);
}

TEST_F(ClipboardTransferTest, ANewPushEndsTheOldOne) {
    // 400000 bytes exceed the window, so the first push is still waiting for acknowledgements when
    // the second arrives.
    std::vector<std::uint8_t> big(400000, 1);
    transfer->push(MacClipboardPush{Clipboard::Kind::text(), ClipboardUpload::Source::data(big)});
    transfer->push(MacClipboardPush{Clipboard::Kind::image("public.png"), ClipboardUpload::Source::data({1, 2, 3})});
    ASSERT_GE(sent.size(), 3U);
    // The old push is closed before the new one is announced, so the device never has two open at
    // once. Serials count up from 1, which keeps late messages for the old push from matching the
    // new one.
    EXPECT_EQ(sent[1], clipboard(Step::pushEnd, 1));
    EXPECT_EQ(sent[2], clipboard(Step::push, 2, 3, "image:public.png"));
    EXPECT_EQ(transfer->pushSerial(), 2U);
}

TEST_F(ClipboardTransferTest, APushCancelStopsAtOnce) {
    transfer->push(MacClipboardPush{Clipboard::Kind::text(), ClipboardUpload::Source::data(std::vector<std::uint8_t>(400000, 2))});
    transfer->clipboard(clipboard(Step::pushCancel, 9));  // another push: ignored
    EXPECT_TRUE(transfer->outgoingPush());
    transfer->clipboard(clipboard(Step::pushCancel, 1));
    EXPECT_FALSE(transfer->outgoingPush());
    // A cancelled push also gives its source back on the files queue.
    EXPECT_EQ(files->run(), 1U);
    // An acknowledgement that was already on its way when the push was cancelled must not start it
    // again.
    transfer->clipboard(clipboard(Step::pushProgress, 1, 262144));
    EXPECT_EQ(blobs.size(), 2U);
    EXPECT_EQ(sent.size(), 1U);  // no pushEnd
}

TEST_F(ClipboardTransferTest, EmptyPushesAreDroppedSilently) {
    // An empty item is not announced, and it does not count as a failure either.
    transfer->push(MacClipboardPush{Clipboard::Kind::text(), ClipboardUpload::Source::data({})});
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(ClipboardTransferTest, PushesAFileOnceItIsOpened) {
    write(root / "notes.txt", "file body");
    transfer->push(MacClipboardPush{Clipboard::Kind::file("notes.txt"), ClipboardUpload::Source::file(root / "notes.txt")});
    // The push message carries the file's size, so nothing can be sent until the files queue has
    // opened it.
    EXPECT_TRUE(sent.empty());
    settle();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0], clipboard(Step::push, 1, 9, "file:notes.txt"));
    EXPECT_EQ(blobs, (std::vector<std::vector<std::uint8_t>>{bytes("file body")}));
    EXPECT_EQ(sent[1], clipboard(Step::pushEnd, 1));
}

TEST_F(ClipboardTransferTest, NeverPushesAFileOnANetworkVolume) {
    write(root / "share" / "remote.txt", "remote");
    // The simulation is shared by the whole process, so it is reset before the checks below and
    // cannot reach other tests.
    FileResources::simulateNetworkVolume(root / "share");
    transfer->push(MacClipboardPush{Clipboard::Kind::file("remote.txt"),
                                    ClipboardUpload::Source::file(root / "share" / "remote.txt")});
    settle();
    session->advance(5);
    FileResources::resetSimulation();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(blobs.empty());
}

TEST_F(ClipboardTransferTest, ALateFileIsNotPushedAfterANewerPushOrTheClose) {
    write(root / "a.txt", "a");
    transfer->push(MacClipboardPush{Clipboard::Kind::file("a.txt"), ClipboardUpload::Source::file(root / "a.txt")});
    // The file push has taken serial 1 but is not open yet. When its result arrives, serial 2 is
    // current and the file is dropped, so the two messages are the text's push and pushEnd.
    transfer->push(MacClipboardPush{Clipboard::Kind::text(), ClipboardUpload::Source::data(bytes("newer"))});
    settle();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0], clipboard(Step::push, 2, 5, "text"));

    transfer->push(MacClipboardPush{Clipboard::Kind::file("a.txt"), ClipboardUpload::Source::file(root / "a.txt")});
    // Closing has the same effect on a file that is still being opened: its late result sends
    // nothing.
    transfer->close();
    settle();
    EXPECT_EQ(sent.size(), 2U);
}

TEST_F(ClipboardTransferTest, AFailedAnnouncementGoesToTheFailurePath) {
    auto filesystem = ClipboardFiles::system();
    filesystem.queue = files;
    ClipboardTransfer::Link link;
    // The exception from send() must end up in link.fail rather than escape from push(), and no
    // blob may follow an announcement that did not go out.
    link.send = [](const Control&) { throw KavriError::invalid("connection closed"); };
    link.sendFrame = [this](const WireHeader&, std::span<const std::uint8_t> payload) {
        blobs.emplace_back(payload.begin(), payload.end());
    };
    link.fail = [this](const std::exception& error) { failures.emplace_back(error.what()); };
    auto broken = std::make_shared<ClipboardTransfer>(session, ClipboardContext{main, files, pasteboard, pictures}, filesystem, link);
    broken->push(MacClipboardPush{Clipboard::Kind::text(), ClipboardUpload::Source::data(bytes("x"))});
    EXPECT_THAT(failures, ::testing::ElementsAre("connection closed"));
    EXPECT_TRUE(blobs.empty());
}

TEST_F(ClipboardTransferTest, ADeviceUploadTalksToTheHost) {
    // The device's half drives the same protocol with its own upload and accepts().
    std::string text = "round trip through the protocol";
    ClipboardUpload upload(Clipboard::Kind::text(), ClipboardUpload::Source::data(bytes(text)), 42);
    // The upload supplies the id, size and descriptor, so the host is tested against what the
    // device's half really produces. The text is 31 bytes, far below the window, so the blobs can
    // be sent without waiting.
    transfer->clipboard(clipboard(Step::begin, upload.id(), upload.total(), upload.kind().descriptor()));
    while (auto chunk = upload.next()) transfer->blob(*chunk);
    transfer->clipboard(clipboard(Step::end));
    upload.setEndSent(true);
    settle();
    for (const auto& reply : sent) EXPECT_TRUE(upload.accepts(reply));
    EXPECT_EQ(sent.back().text, "Mac 클립보드에 텍스트를 넣었어요");
    EXPECT_EQ(pasteboard->string(PasteboardType::string), text);
}

TEST(ClipboardUploadAccepts, MatchesRepliesByIdOrStep) {
    ClipboardUpload upload(Clipboard::Kind::text(), ClipboardUpload::Source::data({1, 2, 3}), 7);
    // A matching id is enough on its own, even before any data has been sent, and a different id
    // is refused.
    EXPECT_TRUE(upload.accepts(clipboard(Step::done, 7)));
    EXPECT_FALSE(upload.accepts(clipboard(Step::progress, 8, 0)));
    EXPECT_FALSE(upload.accepts(clipboard(Step::done)));
    // Without an id the count has to be plausible. Nothing has been sent yet, so 3 is refused here
    // and accepted after next() has handed out the three bytes.
    EXPECT_FALSE(upload.accepts(clipboard(Step::progress, std::nullopt, 3)));
    upload.next();
    EXPECT_TRUE(upload.accepts(clipboard(Step::progress, std::nullopt, 3)));
    upload.setEndSent(true);
    // A done without an id counts only once the end has been sent and only with the full size: 3
    // matches, 2 does not.
    EXPECT_TRUE(upload.accepts(clipboard(Step::done, std::nullopt, 3)));
    EXPECT_FALSE(upload.accepts(clipboard(Step::done, std::nullopt, 2)));
}

TEST(MacClipboardHistoryMessage, CarriesAPreviewAndTheEpoch) {
    auto history = std::make_shared<MacClipboardHistory>(std::make_shared<ManualQueue>(), std::make_shared<SimulatedPasteboard>());
    history->resume();
    // The text is 1999 letters and one character of four bytes. The expected preview ends before
    // that character, as cutting through it would leave invalid UTF-8. record() returns an
    // optional that is dereferenced directly, so the history has to accept the text here.
    auto item = *history->record(std::string(1999, 'a') + "\xF0\x9F\x98\x80");
    auto message = Control::decode(history->control(item, true).encoded());
    EXPECT_EQ(message.kind, Control::Kind::history);
    EXPECT_EQ(message.code, 0);
    EXPECT_EQ(message.inputSequence, item.id);
    // The epoch goes along with the id, so a receiver can tell which run of the history the id
    // belongs to.
    EXPECT_EQ(message.epoch, history->epoch());
    EXPECT_EQ(message.text, std::string(1999, 'a'));
    EXPECT_TRUE(message.down);
    EXPECT_EQ(message.x, 1);
    EXPECT_FALSE(message.byteCount);

    auto shortItem = *history->record("short");
    auto plain = history->control(shortItem, false);
    EXPECT_EQ(plain.text, "short");
    EXPECT_FALSE(plain.down);
    EXPECT_EQ(plain.x, 0);
}

}  // namespace
}  // namespace kavri
