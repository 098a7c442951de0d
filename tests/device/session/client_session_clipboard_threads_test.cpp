/*
 * Sends clipboard items in both directions between a host and a client that run on real threads,
 * to exercise the hand-overs that queues driven by hand cannot. The recorder's callbacks write
 * under the lock of the sessions object and signal its condition, and the test thread waits for a
 * count to be reached. Each step is awaited before the next begins, so the results have a fixed
 * order although the threads do not.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/workspace/bitmap_image.hpp"
#include "platform/workspace/pasteboard.hpp"
#include "platform/workspace/user_folders.hpp"
#include "tests/device/session/production_sessions.hpp"
#include "tests/platform/workspace/test_images.hpp"
#include "tests/support/temporary_folder.hpp"

namespace kavri::testing {
namespace {

// Gives bytes and not a string because the picture decoder takes them so. A file that cannot be
// opened gives an empty vector.
std::vector<std::uint8_t> contentOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Whether the device connected, its finished uploads as the owner shows them, and the files it
// was pushed.
class Recorder : public ClientConnectionObserver, public ClientClipboardObserver {
public:
    explicit Recorder(ProductionSessions& sessions) : sessions_(sessions) {}

    // Only ready matters here. Other link events return before the lock is taken and wake nobody.
    void linkEvent(const ClientLinkEvent& event) override {
        if (event.kind != ClientLinkEvent::Kind::ready) return;
        std::lock_guard guard(sessions_.lock);
        connected = true;
        sessions_.changed.notify_all();
    }

    void clipboardDone(const ClipboardResult& result, std::uint64_t) override {
        // The result is stored under the lock and signalled while it is held, so a waiter cannot
        // miss the change between its check and its sleep.
        std::lock_guard guard(sessions_.lock);
        const auto* text = std::get_if<std::string>(&result);
        done.push_back(text ? *text : "error: " + ClientSession::clipboardFailureMessage(std::get<std::exception_ptr>(result)));
        sessions_.changed.notify_all();
    }
    void clipboardPush(const Clipboard::Kind&, const std::filesystem::path& file, std::uint64_t) override {
        std::lock_guard guard(sessions_.lock);
        pushes.push_back(file);
        sessions_.changed.notify_all();
    }

    bool connected = false;
    std::vector<std::string> done;
    std::vector<std::filesystem::path> pushes;

private:
    // A reference, not ownership: the sessions object must outlive every callback, as each one
    // locks it.
    ProductionSessions& sessions_;
};

// Host and device on production queues of the process's pool, with the clipboard's own files and
// pictures queues and the pasteboard watcher on a main queue of its own: items go both ways
// while every hop crosses threads.
TEST(ClientClipboardThreadsTest, ItemsCrossBothWaysOnTheProductionQueues) {
    const TemporaryFolder temporary{"kavri-clipboard-threads"};
    const std::filesystem::path root = temporary.path();
    std::filesystem::create_directories(root / "home" / "Downloads");
    std::filesystem::create_directories(root / "tmp");
    // The folders are redirected before any session exists, so no running thread can see them
    // change.
    UserFolders::setHome(root / "home");
    UserFolders::setTemporary(root / "tmp");

    auto pasteboard = std::make_shared<SimulatedPasteboard>();
    ProductionSessions sessions(pasteboard);
    // Real time passes here, so each wait has its own limit of 30 seconds. It is a bound for
    // failure, not a delay.
    auto waitFor = [&](const std::function<bool()>& condition) {
        return sessions.waitFor(std::chrono::seconds(30), condition);
    };
    ASSERT_TRUE(sessions.startHost(std::chrono::seconds(30)));

    auto& client = sessions.client;
    client->configureInputOnly(true);
    auto recorder = std::make_shared<Recorder>(sessions);
    client->setConnectionObserver(recorder);
    // Both observers are set before connect, or the ready event could pass unseen and the wait
    // below would run out.
    client->setClipboardObserver(recorder);
    auto& connected = recorder->connected;
    auto& done = recorder->done;
    auto& pushes = recorder->pushes;
    sessions.connect();
    ASSERT_TRUE(waitFor([&] { return connected; }));

    // Device to Mac: a text, a file and a picture.
    const std::string text(300000, 't');
    client->sendClipboard(Clipboard::Kind::text(),
                          ClipboardUpload::Source::data(std::vector<std::uint8_t>(text.begin(), text.end())));
    // Waiting matters beyond the check itself: an upload sent during another one cancels it, and
    // the cancelled one reports no result.
    ASSERT_TRUE(waitFor([&] { return done.size() == 1; }));
    EXPECT_EQ(done[0], "Mac 클립보드에 텍스트를 넣었어요");
    EXPECT_EQ(pasteboard->string(PasteboardType::string), text);

    std::ofstream(root / "notes.txt", std::ios::binary) << "notes";
    client->sendClipboard(Clipboard::Kind::file("notes.txt"), ClipboardUpload::Source::file(root / "notes.txt"));
    ASSERT_TRUE(waitFor([&] { return done.size() == 2; }));
    EXPECT_EQ(done[1], "Mac 클립보드에 notes.txt을(를) 넣었어요 (다운로드/Kavri)");

    client->sendClipboard(Clipboard::Kind::image("public.png"), ClipboardUpload::Source::data(testPNG(8, 6)));
    ASSERT_TRUE(waitFor([&] { return done.size() == 3; }));
    EXPECT_EQ(done[2], "Mac 클립보드에 사진을 넣었어요");
    // The device sent a PNG, yet the pasteboard offers TIFF as well.
    EXPECT_TRUE(pasteboard->data(PasteboardType::tiff));

    // Mac to device: another application's TIFF, converted off the main queue, and a long text.
    PasteboardItem picture;
    picture.setData(PasteboardType::tiff, testTIFF(5, 3));
    pasteboard->copy({picture});
    // A count of exactly one also shows that the three items the device sent were not pushed back
    // to it.
    ASSERT_TRUE(waitFor([&] { return pushes.size() == 1; }));
    auto pushed = BitmapImage::decode(contentOf(pushes[0]), {1U << 20, 1000});
    ASSERT_TRUE(pushed);
    // Width 5 is that of the copied TIFF. The picture uploaded earlier was 8 wide, so an echo of
    // it would fail here.
    EXPECT_EQ(pushed->width(), 5);
    // 5000 characters are more than the 2000 of a history preview, so the text has to come as a
    // push.
    const std::string copied(5000, 'c');
    pasteboard->copyText(copied);
    ASSERT_TRUE(waitFor([&] { return pushes.size() == 2; }));
    const auto whole = contentOf(pushes[1]);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), copied);

    // Stopped while the recorder, the pasteboard and the temporary folder still exist, since the
    // sessions' threads use them until then.
    sessions.stop();
}

}  // namespace
}  // namespace kavri::testing
