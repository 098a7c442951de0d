/*
 * Runs clipboard transfers between a client session and the Mac host over the loopback fixture and
 * checks both ends: controls and blobs sent, observer callbacks, the pasteboard and the files left
 * on disk. A device's upload ends in one result on its observer. A copy on the Mac is picked up
 * only when the main queue is advanced, and then reaches devices as a history item, a push or
 * both. Tests wait for something to happen with until(), and show that something does not happen
 * by advancing virtual time before they look. Home and temporary folders are redirected into a
 * folder of the test's own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "KavriMac/clipboard/mac_clipboard_history.hpp"
#include "platform/workspace/user_folders.hpp"
#include "tests/device/session/client_loopback_fixture.hpp"
#include "tests/support/temporary_folder.hpp"

namespace kavri::testing {
namespace {

using Step = Control::ClipboardStep;

// Builds the control a test expects, for comparison as a whole: the step goes in as a 16-bit
// number, the item's serial as inputSequence and its size as byteCount. An upload of 17 bytes
// starts with clipboardStep(Step::begin, 1, 17, "file:report.pdf"). An empty optional means that
// the control must not carry that field.
Control clipboardStep(Step step, std::optional<std::uint64_t> id, std::optional<std::int64_t> count,
                      std::string text = {}) {
    Control control(Control::Kind::clipboard, 0, 0, static_cast<std::uint16_t>(step), false, std::move(text));
    control.inputSequence = id;
    control.byteCount = count;
    return control;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// and not as an exception.
std::string contentOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A text of `size` bytes whose every position is told apart from its neighbours.
std::string patterned(std::size_t size) {
    std::string text(size, ' ');
    // Each step moves seven letters on, and each block of 26 shifts by one: positions 0, 1 and 2
    // give a, h, o, and position 26 gives b where position 0 gave a. The text repeats only after
    // 676 bytes, and 131072 is no multiple of that, so a lost, doubled or swapped chunk changes
    // the result.
    for (std::size_t at = 0; at < size; ++at) text[at] = static_cast<char>('a' + (at * 7 + at / 26) % 26);
    return text;
}

// Adds clipboard recording and redirected user folders to the loopback fixture. The records are
// kept here for the whole test, and each device writes to its own.
class ClipboardLoopbackTest : public ClientLoopbackTest {
protected:
    struct HistoryItem {
        std::uint64_t id;
        std::string preview;
        bool truncated;
        std::optional<std::uint64_t> epoch;
        bool replay;
    };
    // What one device saw of the clipboard.
    struct Clip : ClientClipboardObserver {
        // Pairs of acknowledged and total bytes, in the order of the callbacks. The acknowledged
        // part is a running sum, not the size of one chunk.
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        std::vector<ClientSession::ClipboardResult> done;
        // Runs parallel to done: entry i is the connection generation that result i was reported
        // for.
        std::vector<std::uint64_t> doneGenerations;
        // Kept apart from pushes so that a test can show that a push never even began, not just
        // that it never finished.
        std::vector<std::pair<Clipboard::Kind, std::int64_t>> pushBegins;
        std::vector<std::pair<Clipboard::Kind, std::filesystem::path>> pushes;
        std::vector<HistoryItem> history;
        // The epoch announced by the host's hello. It stays empty until historyEpoch is called, so
        // tests check it before they compare items with it.
        std::optional<std::uint64_t> epoch;

        void clipboardProgress(std::int64_t acknowledged, std::int64_t total, std::uint64_t) override {
            progress.emplace_back(acknowledged, total);
        }
        void clipboardDone(const ClipboardResult& result, std::uint64_t generation) override {
            done.push_back(result);
            doneGenerations.push_back(generation);
        }
        void clipboardPushBegin(const Clipboard::Kind& kind, std::int64_t total, std::uint64_t) override {
            pushBegins.emplace_back(kind, total);
        }
        void clipboardPush(const Clipboard::Kind& kind, const std::filesystem::path& file, std::uint64_t) override {
            pushes.emplace_back(kind, file);
        }
        void historyItem(std::uint64_t id, const std::string& preview, bool truncated,
                         std::optional<std::uint64_t> itemEpoch, bool replay, std::uint64_t) override {
            history.push_back({id, preview, truncated, itemEpoch, replay});
        }
        void historyEpoch(std::optional<std::uint64_t> helloEpoch, std::uint64_t) override { epoch = helloEpoch; }
    };

    void SetUp() override {
        std::filesystem::create_directories(root / "home" / "Downloads");
        std::filesystem::create_directories(root / "tmp");
        // The folders are created and redirected before the base SetUp, so that whatever it starts
        // already resolves against this test's root and not the real home folder.
        UserFolders::setHome(root / "home");
        UserFolders::setTemporary(root / "tmp");
        ClientLoopbackTest::SetUp();
    }

    void TearDown() override {
        ClientLoopbackTest::TearDown();
    }

    // A seated input-only device: no capture to wait for.
    std::pair<Client&, Clip&> device(bool connect = true) {
        auto clip = std::make_shared<Clip>();
        auto* record = clip.get();
        auto& made = client(false);
        auto& session = *made.session;
        session.configureInputOnly(true);
        // Set before connect, because the epoch and the replayed history arrive as part of
        // connecting and would otherwise go unrecorded.
        session.setClipboardObserver(clip);
        clips.push_back(std::move(clip));
        if (connect) {
            session.connect(pairing(key));
            // EXPECT and not ASSERT, since gtest's fatal assertions can only be used in functions
            // that return void. A device that never gets ready is still returned.
            EXPECT_TRUE(until([&] { return made.count(Kind::ready) == 1; }));
        }
        return {made, *record};
    }

    // Another application's copy, seen by the Mac's 0.5-second pasteboard watcher.
    void copied(const std::string& text) {
        pasteboard->copyText(text);
        watch();
    }
    // Moves the main queue on by exactly one watcher interval, so that one check of the pasteboard
    // falls due, then pumps several rounds so that what the check sets off can travel. A test that
    // writes to the pasteboard itself has to call this, or the copy goes unnoticed.
    void watch() {
        mainQueue->advance(MacClipboardHistory::interval);
        for (int round = 0; round < 8; ++round) pump();
    }

    // Looks only at the direct entries of the temporary folder. Directory order is unspecified, so
    // callers check the number of names and not their sequence.
    std::vector<std::string> temporaryNames(std::string_view prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root / "tmp")) {
            auto name = entry.path().filename().string();
            if (name.starts_with(prefix)) names.push_back(name);
        }
        return names;
    }

    // The clipboard controls the device sent on its last connection.
    static std::vector<Control> sentClipboard(const Client& device) {
        return Client::of(device.last().controlsOut, Control::Kind::clipboard);
    }

    // Turns either outcome into one string. The "error: " prefix keeps a failure from passing for
    // a success text, and a mismatch prints the reason.
    static std::string textOf(const ClientSession::ClipboardResult& result) {
        if (const auto* text = std::get_if<std::string>(&result)) return *text;
        return "error: " + ClientSession::clipboardFailureMessage(std::get<std::exception_ptr>(result));
    }

    // Must stay declared before root: members are initialised in declaration order, and root takes
    // its path from here.
    const TemporaryFolder temporary{"kavri-clipboard-loopback"};
    const std::filesystem::path root = temporary.path();
    // Owns the records, so the references handed out by device() stay valid until the fixture is
    // destroyed, even when the vector grows.
    std::vector<std::shared_ptr<Clip>> clips;
};

TEST_F(ClipboardLoopbackTest, AnUploadOf300000BytesLandsOnTheMacPasteboardInAcknowledgedChunks) {
    listen();
    auto seated = this->device();
    auto& device = seated.first;
    auto& clip = seated.second;
    const auto text = patterned(300000);
    device.session->sendClipboard(Clipboard::Kind::text(), ClipboardUpload::Source::data(bytesOf(text)));
    ASSERT_TRUE(until([&] { return !clip.done.empty(); }));
    EXPECT_EQ(textOf(clip.done.front()), "Mac 클립보드에 텍스트를 넣었어요");
    // The result must name the connection that carried the upload, which is the epoch of the
    // device's first link event.
    EXPECT_EQ(clip.doneGenerations.front(), device.events.front().epoch);
    EXPECT_EQ(pasteboard->string(PasteboardType::string), text);
    // Two chunks fill the window; the third waits for the host's first acknowledgement.
    EXPECT_EQ(device.last().blobsOut, (std::vector<std::size_t>{131072, 131072, 37856}));
    // One report per acknowledged chunk, each with the sum so far: 131072, then 262144, then
    // 262144 + 37856 = 300000.
    EXPECT_EQ(clip.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                 {131072, 300000}, {262144, 300000}, {300000, 300000}}));
    // Only begin carries the serial and the size. End has neither, as it closes the upload in
    // progress.
    EXPECT_THAT(sentClipboard(device), ::testing::ElementsAre(clipboardStep(Step::begin, 1, 300000, "text"),
                                                             clipboardStep(Step::end, std::nullopt, std::nullopt)));
    EXPECT_THAT(temporaryNames("kavri-clip-"), ::testing::IsEmpty());

    // The Mac's own write is offered to the device's history, never pushed back to it.
    watch();
    ASSERT_TRUE(until([&] { return clip.history.size() == 1; }));
    EXPECT_TRUE(clip.history.front().truncated);
    EXPECT_FALSE(clip.history.front().replay);
    // A second of virtual time gives a mistaken push the chance to start before its absence is
    // checked.
    advanceAll(1.0);
    EXPECT_TRUE(clip.pushBegins.empty());
}

TEST_F(ClipboardLoopbackTest, AFileLandsInTheDownloadFolderAndOnThePasteboard) {
    listen();
    auto seated = this->device();
    auto& device = seated.first;
    auto& clip = seated.second;
    const auto source = root / "report.pdf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the upload reads it.
    std::ofstream(source, std::ios::binary) << "quarterly figures";
    device.session->sendClipboard(Clipboard::Kind::file("report.pdf"), ClipboardUpload::Source::file(source));
    ASSERT_TRUE(until([&] { return !clip.done.empty(); }));
    EXPECT_EQ(textOf(clip.done.front()), "Mac 클립보드에 report.pdf을(를) 넣었어요 (다운로드/Kavri)");
    const auto saved = root / "home" / "Downloads" / "Kavri" / "report.pdf";
    EXPECT_EQ(contentOf(saved), "quarterly figures");
    EXPECT_THAT(pasteboard->fileURLs(), ::testing::ElementsAre(saved));
    // The kind travels as a label with the file name in it, and the size is the 17 bytes written
    // above.
    EXPECT_THAT(sentClipboard(device).front(), clipboardStep(Step::begin, 1, 17, "file:report.pdf"));

    // The same name again gets the next free one.
    device.session->sendClipboard(Clipboard::Kind::file("report.pdf"), ClipboardUpload::Source::file(source));
    ASSERT_TRUE(until([&] { return clip.done.size() == 2; }));
    EXPECT_EQ(textOf(clip.done.back()), "Mac 클립보드에 report 2.pdf을(를) 넣었어요 (다운로드/Kavri)");
    // The number goes before the extension, and the result text names the file actually written,
    // not the name that was sent.
    EXPECT_EQ(contentOf(saved.parent_path() / "report 2.pdf"), "quarterly figures");
}

TEST_F(ClipboardLoopbackTest, ALongTextCopiedOnTheMacReachesThePushCapableDeviceWhole) {
    listen();
    // The returned pair is a temporary, but its members are references, so clip goes on referring
    // to the record that the fixture owns.
    auto& clip = this->device().second;
    // 2001 is one byte more than the preview holds, so it is the nearest case that needs a push.
    // The two larger sizes exceed the 262144 bytes that fill an upload's window.
    for (std::size_t size : {std::size_t{2001}, std::size_t{300001}, std::size_t{1000000}}) {
        SCOPED_TRACE(size);
        // The records pile up over the three sizes, so each round waits for one push more than
        // before.
        const auto before = clip.pushes.size();
        const auto text = patterned(size);
        copied(text);
        ASSERT_TRUE(until([&] { return clip.pushes.size() == before + 1; }));
        const auto& [kind, file] = clip.pushes.back();
        EXPECT_EQ(kind, Clipboard::Kind::text());
        EXPECT_EQ(clip.pushBegins.back(), std::make_pair(Clipboard::Kind::text(), static_cast<std::int64_t>(size)));
        EXPECT_EQ(contentOf(file), text);
        EXPECT_EQ(file.parent_path(), root / "tmp");
        EXPECT_TRUE(file.filename().string().starts_with("kavri-push-"));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The mask drops the file type bits from st_mode. What remains must be read and write for
        // the owner alone, since the file holds the copied text in full.
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        // The history item carries the preview only.
        ASSERT_FALSE(clip.history.empty());
        EXPECT_EQ(clip.history.back().preview, text.substr(0, 2000));
        EXPECT_TRUE(clip.history.back().truncated);
        EXPECT_EQ(clip.history.back().epoch, clip.epoch);
    }
    // A text a history item carries whole is not pushed.
    copied("short enough");
    ASSERT_TRUE(until([&] { return clip.history.back().preview == "short enough"; }));
    advanceAll(1.0);
    // The three pushes are those of the loop; the short text has added none, although time has
    // passed.
    EXPECT_EQ(clip.pushes.size(), 3U);
    EXPECT_FALSE(clip.history.back().truncated);
}

TEST_F(ClipboardLoopbackTest, TheHistoryIsReplayedAfterReadyAndNewItemsFollow) {
    listen();
    // No device is connected yet: the host records copies from the moment it listens, and the
    // device gets them later as replay.
    copied("first");
    copied("second");
    copied("first");  // moves to the end with a new number
    auto& clip = this->device().second;
    ASSERT_TRUE(until([&] { return clip.history.size() == 2; }));
    // Checked first because two empty optionals compare equal, which would let the epoch
    // comparisons below pass without any epoch.
    ASSERT_TRUE(clip.epoch);
    // The copies were numbered 1, 2 and 3. Copying "first" again replaced item 1 with item 3, so
    // the replay holds 2 and then 3.
    EXPECT_EQ(clip.history[0].id, 2U);
    EXPECT_EQ(clip.history[0].preview, "second");
    EXPECT_EQ(clip.history[1].id, 3U);
    EXPECT_EQ(clip.history[1].preview, "first");
    for (const auto& item : clip.history) {
        EXPECT_TRUE(item.replay);
        EXPECT_EQ(item.epoch, clip.epoch);
    }
    copied("third");
    ASSERT_TRUE(until([&] { return clip.history.size() == 3; }));
    EXPECT_EQ(clip.history[2].id, 4U);
    EXPECT_FALSE(clip.history[2].replay);

    // After sign-out nothing is recorded or offered.
    session->clearClipboardHistory();
    copied("after sign-out");
    advanceAll(1.0);
    EXPECT_EQ(clip.history.size(), 3U);
}

TEST_F(ClipboardLoopbackTest, SelectingAGoneItemAnswersCodeThreeAndTheSessionStays) {
    listen();
    auto seated = this->device();
    auto& device = seated.first;
    auto& clip = seated.second;
    copied("kept");
    copied("other");
    ASSERT_TRUE(until([&] { return clip.history.size() == 2; }));
    const auto epoch = *clip.epoch;
    const std::string gone = "Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요";
    struct Row {
        const char* name;
        std::uint64_t id;
        std::optional<std::uint64_t> epoch;
    };
    // The first row gives an existing id, so only the epoch can make it fail. The expression
    // yields a different epoch within 1 to maximumEpoch: 5 becomes 6, and maximumEpoch itself
    // wraps to 1.
    for (const Row& row : {Row{"an earlier run", 1, epoch % MacClipboardHistory::maximumEpoch + 1},
                           Row{"no such item", 99, epoch}, Row{"no such item, no epoch", 99, std::nullopt}}) {
        SCOPED_TRACE(row.name);
        // All rows give the same message, so the wait counts statuses. Waiting for the text would
        // be satisfied by the row before.
        const auto statuses = device.statuses.size();
        device.session->selectHistory(row.id, row.epoch);
        ASSERT_TRUE(until([&] { return device.statuses.size() > statuses; }));
        EXPECT_EQ(device.statuses.back(), gone);
    }
    advanceAll(2.0);
    EXPECT_EQ(device.count(Kind::lost), 0u);
    // The refused selections have left the Mac's clipboard as it was.
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "other");

    // A stored item goes back on the Mac's clipboard, by number alone without an epoch.
    device.session->selectHistory(1, std::nullopt);
    ASSERT_TRUE(until([&] { return pasteboard->string(PasteboardType::string) == "kept"; }));
    // The last status is still the old refusal: putting the item back has not announced itself
    // with another text.
    EXPECT_EQ(device.statuses.back(), gone);
}

// Follows the push serials of one connection: 1 is refused, 2 is taken because the device asked
// for it, and 3 is refused again. A refused push uses up its serial too.
TEST_F(ClipboardLoopbackTest, WithPushesOffOnlyTheSelectedHistoryTextIsTaken) {
    listen();
    auto seated = this->device();
    auto& device = seated.first;
    auto& clip = seated.second;
    device.session->configureAcceptsClipboardPush(false);
    const auto text = patterned(5000);
    copied(text);
    // The push is refused; the host stops at once, so no more than the window was sent.
    ASSERT_TRUE(until([&] { return sentClipboard(device).size() == 1; }));
    EXPECT_EQ(sentClipboard(device).back(), clipboardStep(Step::pushCancel, 1, std::nullopt));
    // The history item arrives even though the push was refused, and its id is what the device
    // selects next.
    ASSERT_EQ(clip.history.size(), 1U);

    device.session->selectHistory(clip.history.front().id, clip.epoch);
    ASSERT_TRUE(until([&] { return clip.pushes.size() == 1; }));
    EXPECT_EQ(contentOf(clip.pushes.front().second), text);
    // The last progress reports the full 5000 bytes under serial 2, so the host learns that the
    // whole text has arrived.
    EXPECT_EQ(sentClipboard(device).back(), clipboardStep(Step::pushProgress, 2, 5000));

    // The wait was used up: the next push is refused again.
    copied(patterned(6000));
    ASSERT_TRUE(until([&] { return sentClipboard(device).back() == clipboardStep(Step::pushCancel, 3, std::nullopt); }));
    EXPECT_EQ(clip.pushes.size(), 1U);
    // The one file left is that of the selected text; the two refused pushes leave none.
    EXPECT_THAT(temporaryNames("kavri-push-"), ::testing::SizeIs(1));
}

TEST_F(ClipboardLoopbackTest, ASecondUploadDuringTheFirstSendsCancelAndUsesTheNextSerial) {
    listen();
    auto seated = this->device();
    auto& device = seated.first;
    auto& clip = seated.second;
    device.session->sendClipboard(Clipboard::Kind::text(), ClipboardUpload::Source::data(bytesOf(patterned(1000000))));
    // Sent without pumping in between, so the first upload cannot have finished.
    device.session->sendClipboard(Clipboard::Kind::text(), ClipboardUpload::Source::data(bytesOf("second")));
    ASSERT_TRUE(until([&] { return !clip.done.empty(); }));
    advanceAll(1.0);
    // The replaced upload reports no result of its own, neither success nor failure. An owner that
    // counts results must expect one for the two calls.
    ASSERT_EQ(clip.done.size(), 1U);
    EXPECT_EQ(textOf(clip.done.front()), "Mac 클립보드에 텍스트를 넣었어요");
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "second");
    EXPECT_THAT(sentClipboard(device),
                ::testing::ElementsAre(clipboardStep(Step::begin, 1, 1000000, "text"),
                                       clipboardStep(Step::cancel, std::nullopt, 0),
                                       clipboardStep(Step::begin, 2, 6, "text"),
                                       clipboardStep(Step::end, std::nullopt, std::nullopt)));
    // The first item's two chunks, then the second's one: late acknowledgements of the first
    // sent nothing more.
    EXPECT_EQ(device.last().blobsOut, (std::vector<std::size_t>{131072, 131072, 6}));
    // Acknowledgements of the first item would show up here as parts of 1000000; they are not
    // reported.
    EXPECT_EQ(clip.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{6, 6}}));
    EXPECT_THAT(temporaryNames("kavri-clip-"), ::testing::IsEmpty());
}

TEST_F(ClipboardLoopbackTest, AnUploadWithoutAConnectionFailsAtOnce) {
    auto seated = this->device(false);
    auto& device = seated.first;
    auto& clip = seated.second;
    // The result is there after one pump without time passing, so the upload does not wait for a
    // later connection.
    device.session->sendClipboard(Clipboard::Kind::text(), ClipboardUpload::Source::data(bytesOf("early")));
    pump();
    ASSERT_EQ(clip.done.size(), 1U);
    EXPECT_EQ(textOf(clip.done.front()), "error: Mac에 연결되어 있지 않아요");
}

TEST_F(ClipboardLoopbackTest, ALostConnectionEndsTheUploadAndDropsThePush) {
    listen();
    auto seated = this->device();
    auto& device = seated.first;
    auto& clip = seated.second;
    device.session->sendClipboard(Clipboard::Kind::text(), ClipboardUpload::Source::data(bytesOf(patterned(1000000))));
    // One pump gets the upload under way. At 131072 bytes a chunk it needs eight chunks, more than
    // the window lets out without acknowledgements.
    pump();
    // Read before the stop, because the failure has to carry the generation of the connection that
    // was lost.
    const auto epoch = device.events.front().epoch;
    device.session->stop();
    pump();
    ASSERT_EQ(clip.done.size(), 1U);
    EXPECT_EQ(textOf(clip.done.front()), "error: 연결이 끊겨 전송을 멈췄어요");
    EXPECT_EQ(clip.doneGenerations.front(), epoch);
    advanceAll(1.0);
    // The host's half of the transfer is cleared away too, once it has had time to notice the
    // loss.
    EXPECT_THAT(temporaryNames("kavri-clip-"), ::testing::IsEmpty());
}


TEST_F(ClipboardLoopbackTest, CopiesBeforeHostingAreNeitherRecordedNorSent) {
    copied("before hosting");
    listen();
    const auto file = root / "early.pdf";
    std::ofstream(file, std::ios::binary) << "early";
    pasteboard->copy({PasteboardItem::fileURL(file)});
    watch();  // no device yet: the push goes nowhere and leaves nothing behind
    auto& clip = this->device().second;
    advanceAll(1.0);
    EXPECT_TRUE(clip.history.empty());
    EXPECT_TRUE(clip.pushBegins.empty());
    copied("after");
    ASSERT_TRUE(until([&] { return clip.history.size() == 1; }));
    // Numbering starts with the first text recorded while hosting: neither the copy made before it
    // nor the file took a number.
    EXPECT_EQ(clip.history.front().id, 1U);
    EXPECT_EQ(clip.history.front().preview, "after");
    // A file copied now is pushed, as the next push of this connection.
    pasteboard->copy({PasteboardItem::fileURL(file)});
    watch();
    ASSERT_TRUE(until([&] { return clip.pushes.size() == 1; }));
    EXPECT_EQ(clip.pushes.front().first, Clipboard::Kind::file("early.pdf"));
    EXPECT_EQ(contentOf(clip.pushes.front().second), "early");
}

TEST_F(ClipboardLoopbackTest, ALongTextGoesToEveryHistoryDeviceButOnlyToTheOneTakingPushes) {
    listen();
    auto& clip = this->device().second;
    // This device announces history but not clippush-v1, which is what keeps pushes away from it.
    auto& other = helloDevice("cliphistory-v1;input-only-v1");
    ASSERT_TRUE(runUntil([&] { return !other.received(Control::Kind::ready).empty(); }));
    const auto text = patterned(3000);
    copied(text);
    ASSERT_TRUE(until([&] { return clip.pushes.size() == 1; }));
    ASSERT_TRUE(until([&] { return other.received(Control::Kind::history).size() == 1; }));
    EXPECT_EQ(contentOf(clip.pushes.front().second), text);
    ASSERT_EQ(clip.history.size(), 1U);
    const auto offered = other.received(Control::Kind::history).front();
    // Both devices get the item under the same number, so the number belongs to the host's history
    // and not to a connection.
    EXPECT_EQ(offered.inputSequence, clip.history.front().id);
    EXPECT_EQ(offered.text, text.substr(0, 2000));
    advanceAll(1.0);
    EXPECT_TRUE(other.received(Control::Kind::clipboard).empty());
}

}  // namespace
}  // namespace kavri::testing
