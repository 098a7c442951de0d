/*
 * Tests the device's side of clipboard sharing piece by piece, with no connection: downloads
 * written to a file, the wait for a history text, the choice between copying and offering,
 * thumbnail requests, and the texts shown after a failed upload. Times and change counts are
 * passed in as plain numbers, so no test waits. Downloads write real files below a temporary
 * folder, while thumbnails are delivered by hand through ManualThumbnail.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/device/session/clip_thumbnail_request.hpp"
#include "KavriMac/device/session/clipboard_download.hpp"
#include "KavriMac/device/session/device_clipboard.hpp"
#include "KavriMac/device/session/history_text_request.hpp"
#include "core/kavri_error.hpp"
#include "platform/workspace/user_folders.hpp"
#include "tests/support/temporary_folder.hpp"

namespace kavri {
namespace {

// An empty text means that nothing was thrown, which lets a table row use "" for an accepted case.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

class ClipboardDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sends downloads made without a folder into the test's own tree, where files() can count
        // them.
        UserFolders::setTemporary(folder / "tmp");
        std::filesystem::create_directories(folder / "tmp");
    }

    std::size_t files() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) count += entry.is_regular_file();
        return count;
    }
    static std::string content(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    static std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value = 'x') {
        return std::vector<std::uint8_t>(count, value);
    }

    const testing::TemporaryFolder temporary{"kavri-download-test"};
    // Initialised from `temporary`, so it has to be declared after it.
    const std::filesystem::path folder = temporary.path();
};

TEST_F(ClipboardDownloadTest, RefusesSizesOutOfBounds) {
    struct Row {
        const char* name;
        Clipboard::Kind kind;
        std::int64_t total;
        std::string error;
    };
    const std::int64_t gigabyte = Clipboard::maximumBytes;
    const std::int64_t text = ClipboardDownload::maximumTextBytes;
    // Both limits include their own value: exactly 1 GB or 4 MiB passes and one byte more does
    // not. Zero and negative sizes share the "too large" text, and the 4 MiB limit holds for text
    // but not for pictures.
    for (const auto& row : std::vector<Row>{
             {"empty", Clipboard::Kind::text(), 0, "Clipboard item too large"},
             {"negative", Clipboard::Kind::file("a"), -1, "Clipboard item too large"},
             {"over a gigabyte", Clipboard::Kind::file("a"), gigabyte + 1, "Clipboard item too large"},
             {"a gigabyte", Clipboard::Kind::file("a"), gigabyte, ""},
             {"a text over 4 MiB", Clipboard::Kind::text(), text + 1, "Clipboard text too large"},
             {"a text of 4 MiB", Clipboard::Kind::text(), text, ""},
             {"a picture over 4 MiB", Clipboard::Kind::image("public.png"), text + 1, ""},
             {"one byte", Clipboard::Kind::text(), 1, ""},
         }) {
        SCOPED_TRACE(row.name);
        // An accepted download is discarded at once so that the file count below can be zero. The
        // size is merely announced here; no gigabyte is written.
        EXPECT_EQ(errorOf([&] { ClipboardDownload(row.kind, row.total, 1, folder).discard(); }), row.error);
    }
    EXPECT_EQ(files(), 0U);
    // A missing folder is an error; the download does not create it.
    EXPECT_EQ(errorOf([&] { ClipboardDownload(Clipboard::Kind::text(), 1, 1, folder / "missing"); }),
              "Clipboard file unavailable");
}

TEST_F(ClipboardDownloadTest, HandsOverAFileThatReachedItsSize) {
    ClipboardDownload download(Clipboard::Kind::text(), 5, 7);
    const auto file = download.file();
    EXPECT_EQ(file.parent_path(), folder / "tmp");
    const auto name = file.filename().string();
    // The prefix has 11 characters, which is also where substr(11) starts, so the whole name has
    // 11 + 36 = 47.
    ASSERT_EQ(name.size(), std::string("kavri-push-").size() + 36);
    EXPECT_TRUE(name.starts_with("kavri-push-"));
    for (char c : name.substr(11)) EXPECT_TRUE(c == '-' || std::isdigit(c) || std::isupper(c)) << name;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask leaves the permission bits: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    download.append(bytes(2, 'a'));
    download.append(bytes(3, 'b'));
    EXPECT_EQ(download.received(), 5);
    EXPECT_EQ(download.finish(), file);
    EXPECT_EQ(content(file), "aabbb");
    EXPECT_NE(ClipboardDownload(Clipboard::Kind::text(), 5, 8).file(), file);  // a fresh name each time
}

TEST_F(ClipboardDownloadTest, ABlobPastTheSizeIsRefusedWhole) {
    ClipboardDownload download(Clipboard::Kind::file("a.bin"), 4, 1, folder);
    download.append(bytes(3));
    // 3 + 2 = 5 bytes would pass the announced 4. None of the blob is written, so one more byte
    // still completes the item.
    EXPECT_EQ(errorOf([&] { download.append(bytes(2)); }), "Clipboard item exceeds its size");
    EXPECT_EQ(download.received(), 3);
    download.append(bytes(1));
    EXPECT_EQ(content(*download.finish()), "xxxx");
}

TEST_F(ClipboardDownloadTest, AnIncompleteOrDiscardedItemLeavesNoFile) {
    ClipboardDownload short_(Clipboard::Kind::text(), 4, 1, folder);
    short_.append(bytes(3));
    // With 3 of 4 bytes finish() gives no path and removes the file.
    EXPECT_FALSE(short_.finish());
    ClipboardDownload dropped(Clipboard::Kind::text(), 4, 2, folder);
    dropped.append(bytes(4));
    dropped.discard();
    // Both downloads are still in scope, so it was finish() and discard() that removed the files,
    // not the destructors.
    EXPECT_EQ(files(), 0U);
}

TEST(HistoryTextRequest, WaitsThirtySecondsOnce) {
    struct Row {
        double after;
        bool taken;
    };
    // The request is made at 100, so an answer at 129.9 is taken and one at exactly 130 is too
    // late.
    for (const auto& row : {Row{0, true}, Row{29.9, true}, Row{30, false}, Row{31, false}}) {
        SCOPED_TRACE(row.after);
        HistoryTextRequest request;
        request.expect(100);
        EXPECT_EQ(request.take(100 + row.after), row.taken);
        // A time of 100 would be early enough, so the refusal shows that the first take() used the
        // request up, even when it came too late.
        EXPECT_FALSE(request.take(100));  // used up either way
    }
    HistoryTextRequest request;
    EXPECT_FALSE(request.take(0));
    request.expect(0);
    request.expect(20);  // starts again
    // The second expect() moved the limit from 30 to 50, so 45 is in time.
    EXPECT_TRUE(request.take(45));
    request.expect(0);
    request.cancel();
    EXPECT_FALSE(request.take(1));
}

TEST(DeviceClipboard, DecidesWhatAMacCopyDoes) {
    using MacCopy = DeviceClipboard::MacCopy;
    DeviceClipboard clipboard(10);
    // The flags stand for a text that is too long, copying switched on, and an echo. The device's
    // change count and the time follow.
    EXPECT_EQ(clipboard.macCopied("a", false, true, false, 10, 0), MacCopy::copy);
    EXPECT_EQ(clipboard.macCopied("a", true, true, false, 10, 0), MacCopy::tooLong);
    EXPECT_EQ(clipboard.macCopied("new", false, false, false, 10, 0), MacCopy::skip);  // copying off
    EXPECT_EQ(clipboard.macCopied("new", false, true, true, 10, 0), MacCopy::skip);   // an echo
    // The device now holds this text at count 11. The same text at that count is skipped even if
    // marked too long; at count 12 something else has changed the clipboard, so it is copied
    // again.
    clipboard.wrote("held", 11);
    EXPECT_EQ(clipboard.macCopied("held", false, true, false, 11, 0), MacCopy::skip);
    EXPECT_EQ(clipboard.macCopied("held", true, true, false, 11, 0), MacCopy::skip);
    EXPECT_EQ(clipboard.macCopied("held", false, true, false, 12, 0), MacCopy::copy);
    EXPECT_EQ(clipboard.macCopied("other", true, true, false, 11, 0), MacCopy::tooLong);
    // Writing without a text clears the memory, and "held" is copied once more.
    clipboard.wrote(std::nullopt, 13);
    EXPECT_FALSE(clipboard.written);
    EXPECT_EQ(clipboard.macCopied("held", false, true, false, 11, 0), MacCopy::copy);
}

TEST(DeviceClipboard, OffersALocalItemOnlyAfterTheQuietPeriod) {
    DeviceClipboard clipboard(1);
    // The count moved from 1 to 2 and there is an item to offer. A check with an unchanged count
    // does nothing, whatever its flag says.
    clipboard.check(2, true, 0);
    EXPECT_TRUE(clipboard.offering);  // no Mac copy yet
    clipboard.check(2, false, 0);
    EXPECT_TRUE(clipboard.offering);  // unchanged count: the offer stays
    clipboard.dismiss();
    EXPECT_FALSE(clipboard.offering);

    // Starts a quiet period of three seconds at 100. Count 3, seen at 101, is noted without an
    // offer, so looking again at 200 finds no change.
    clipboard.macCopied("mac", false, true, false, 2, 100);
    clipboard.check(3, true, 101);
    EXPECT_FALSE(clipboard.offering);
    clipboard.check(3, true, 200);
    EXPECT_FALSE(clipboard.offering);  // seen during the quiet period: never offered
    // 103 is exactly three seconds after the copy, and the quiet period is over by then.
    clipboard.check(4, true, 103);
    EXPECT_TRUE(clipboard.offering);
    clipboard.check(5, false, 200);
    EXPECT_FALSE(clipboard.offering);

    // Starts the same quiet period without a text. Count 6 is used up at 302.9, so the check at
    // 303 needs the new count 7 to bring an offer.
    clipboard.noteMacCopy(300);
    clipboard.check(6, true, 302.9);
    EXPECT_FALSE(clipboard.offering);
    clipboard.check(7, true, 303);
    EXPECT_TRUE(clipboard.offering);
    // Withdraws the standing offer and takes count 8 as already seen.
    clipboard.wrote("from mac", 8);
    EXPECT_FALSE(clipboard.offering);
    clipboard.check(8, true, 400);
    EXPECT_FALSE(clipboard.offering);  // the device's own write is not offered
}

// A task the test finishes by hand.
struct ManualThumbnail {
    ClipThumbnailRequest<int>::Delivery deliver;
    int cancels = 0;

    // Both functions capture `this`, so the ManualThumbnail has to outlive the request that uses
    // them.
    ClipThumbnailRequest<int>::Task task() {
        return {[this](ClipThumbnailRequest<int>::Delivery delivery) { deliver = std::move(delivery); },
                [this] { ++cancels; }};
    }
};

TEST(ClipThumbnailRequest, ThrowsAwayAValueForAnOutdatedListOrADroppedRequest) {
    std::int64_t generation = 4;
    auto current = [&] { return generation; };
    std::vector<std::optional<int>> answers;
    auto record = [&](std::optional<int> value) { answers.push_back(value); };

    ManualThumbnail fresh;
    ClipThumbnailRequest<int> kept(4, fresh.task());
    kept.value(current, record);
    EXPECT_TRUE(answers.empty());
    fresh.deliver(7);
    // The first caller was answered on delivery, and this one gets the kept value at once.
    kept.value(current, record);  // after the value came
    EXPECT_EQ(answers, (std::vector<std::optional<int>>{7, 7}));

    answers.clear();
    ManualThumbnail outdated;
    ClipThumbnailRequest<int> old(4, outdated.task());
    old.value(current, record);
    // The list moves on to generation 5 before the value arrives. The waiting caller is still
    // answered, but with nullopt instead of 8.
    generation = 5;
    outdated.deliver(8);
    EXPECT_EQ(answers, (std::vector<std::optional<int>>{std::nullopt}));

    answers.clear();
    ManualThumbnail cancelled;
    ClipThumbnailRequest<int> invalid(5, cancelled.task());
    invalid.value(current, record);
    invalid.invalidate();
    // A second invalidate() does not cancel the task again. Both the caller that was waiting and
    // the one that asks later get nullopt, and the late 9 is ignored.
    invalid.invalidate();
    EXPECT_EQ(cancelled.cancels, 1);
    cancelled.deliver(9);
    invalid.value(current, record);
    EXPECT_EQ(answers, (std::vector<std::optional<int>>{std::nullopt, std::nullopt}));

    answers.clear();
    ManualThumbnail dropped;
    auto gone = std::make_unique<ClipThumbnailRequest<int>>(5, dropped.task());
    gone->value(current, record);
    // Destroying the request answers its waiting caller with nullopt. The task still holds the
    // delivery function, so calling it afterwards must neither reach the destroyed object nor
    // answer twice.
    gone.reset();
    dropped.deliver(10);
    EXPECT_EQ(answers, (std::vector<std::optional<int>>{std::nullopt}));
}

TEST(ClipThumbnailRequest, RemovesOnlyItsOwnEntry) {
    ManualThumbnail a, b;
    auto first = std::make_shared<ClipThumbnailRequest<int>>(1, a.task());
    auto second = std::make_shared<ClipThumbnailRequest<int>>(1, b.task());
    std::map<std::string, std::shared_ptr<ClipThumbnailRequest<int>>> requests{{"clip", second}};
    // The entry belongs to `second`, so `first` must leave it alone although the key fits. Removal
    // needs both the key and the same request, which keeps an old request from deleting its
    // replacement.
    first->removeIfCurrent(std::string("clip"), requests);
    EXPECT_EQ(requests.size(), 1U);
    second->removeIfCurrent(std::string("other"), requests);
    EXPECT_EQ(requests.size(), 1U);
    second->removeIfCurrent(std::string("clip"), requests);
    EXPECT_TRUE(requests.empty());
}


TEST(ClientSessionClipboard, TheOwnerSeesTheseTextsForAFailedUpload) {
    const std::string fallback = "Mac 클립보드로 보내지 못했어요";
    auto kavri = [](const char* text) { return std::make_exception_ptr(KavriError::invalid(text)); };
    struct Row {
        const char* name;
        std::exception_ptr error;
        std::string shown;
    };
    // A text is passed on when the error is a KavriError and its text is one of the known ones.
    // Either condition alone is not enough: a KavriError with another text and a runtime_error
    // with a known text both give the fallback, as does a null pointer.
    for (const auto& row : std::vector<Row>{
             {"not connected", kavri("Mac에 연결되어 있지 않아요"), "Mac에 연결되어 있지 않아요"},
             {"connection lost", kavri("연결이 끊겨 전송을 멈췄어요"), "연결이 끊겨 전송을 멈췄어요"},
             {"empty", kavri("보낼 내용이 비어 있어요"), "보낼 내용이 비어 있어요"},
             {"too large", kavri("1GB보다 큰 항목은 보낼 수 없어요"), "1GB보다 큰 항목은 보낼 수 없어요"},
             {"file ended early", kavri("파일을 끝까지 읽지 못했어요"), "파일을 끝까지 읽지 못했어요"},
             {"another error of ours", kavri("Clipboard item too large"), fallback},
             {"a known text from elsewhere", std::make_exception_ptr(std::runtime_error("보낼 내용이 비어 있어요")), fallback},
             {"a system error", std::make_exception_ptr(std::system_error(5, std::generic_category())), fallback},
             {"none", nullptr, fallback},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ClientSession::clipboardFailureMessage(row.error), row.shown);
    }
}

}  // namespace
}  // namespace kavri
