#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>

#include "KavriMac/device/session/client_session.hpp"
#include "KavriMac/host/host_session.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/asio_queue.hpp"
#include "core/io_pool.hpp"
#include "platform/workspace/bitmap_image.hpp"
#include "platform/workspace/pasteboard.hpp"
#include "platform/workspace/user_folders.hpp"
#include "tests/platform/workspace/test_images.hpp"

namespace kavri::testing {
namespace {

std::vector<std::uint8_t> contentOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Host and device on production queues of the process's pool, with the clipboard's own files and
// pictures queues and the pasteboard watcher on a main queue of its own: items go both ways
// while every hop crosses threads.
TEST(ClientClipboardThreadsTest, ItemsCrossBothWaysOnTheProductionQueues) {
    char pattern[] = "/tmp/kavri-clipboard-threads-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "home" / "Downloads");
    std::filesystem::create_directories(root / "tmp");
    UserFolders::setHome(root / "home");
    UserFolders::setTemporary(root / "tmp");

    // A pool of the test's own, so its threads (and OpenSSL's state in them) end with the test.
    IoPool pool(4);
    auto& io = pool.context();
    auto hostQueue = std::make_shared<AsioQueue>("orbitlane.kavri.host", io);
    auto pasteboard = std::make_shared<SimulatedPasteboard>();
    HostSessionEnvironment environment;
    environment.queue = hostQueue;
    environment.main = std::make_shared<AsioQueue>("test.main", io);
    environment.background = std::make_shared<AsioQueue>("test.background", io);
    environment.limit = std::make_shared<AsioQueue>("test.limit", io);
    environment.encoderCleanup = std::make_shared<AsioQueue>("test.cleanup", io);
    environment.capture = std::make_shared<AsioQueue>("test.capture", io);
    environment.io = &io;
    environment.pasteboard = pasteboard;
    environment.screenRecordingPermitted = [] { return true; };
    auto host = HostSession::make(std::move(environment), [] { return std::make_unique<InputSink>(); }, true, false, false);

    std::mutex lock;
    std::condition_variable changed;
    bool listening = false;
    bool connected = false;
    std::vector<std::string> done;
    std::vector<std::filesystem::path> pushes;
    auto waitFor = [&](const std::function<bool()>& condition) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), condition);
    };
    host->setOnStatus([&](const SessionStatistics& statistics) {
        std::lock_guard guard(lock);
        if (statistics.status == "연결 대기 중") listening = true;
        changed.notify_all();
    });
    const auto key = SecureTransport::randomKey();
    boost::asio::io_context probeContext;
    boost::asio::ip::tcp::acceptor probe(probeContext, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    host->start(Pairing(randomUuid(), "Mac", "127.0.0.1", port, key));
    ASSERT_TRUE(waitFor([&] { return listening; }));

    ClientSessionEnvironment clientEnvironment;
    clientEnvironment.queue = std::make_shared<AsioQueue>("orbitlane.kavri.client", io);
    clientEnvironment.makeLaneQueue = [&io] { return std::make_shared<AsioQueue>("orbitlane.kavri.client.video", io); };
    clientEnvironment.io = &io;
    auto client = ClientSession::make(clientEnvironment);
    client->configureInputOnly(true);
    client->onConnected = [&](std::uint64_t) {
        std::lock_guard guard(lock);
        connected = true;
        changed.notify_all();
    };
    client->onClipboardDone = [&](const ClientSession::ClipboardResult& result) {
        std::lock_guard guard(lock);
        const auto* text = std::get_if<std::string>(&result);
        done.push_back(text ? *text : "error: " + ClientSession::clipboardFailureMessage(std::get<std::exception_ptr>(result)));
        changed.notify_all();
    };
    client->onClipboardPush = [&](const Clipboard::Kind&, const std::filesystem::path& file, std::uint64_t) {
        std::lock_guard guard(lock);
        pushes.push_back(file);
        changed.notify_all();
    };
    client->connect(Pairing(randomUuid(), "Mac", "127.0.0.1", port, key));
    ASSERT_TRUE(waitFor([&] { return connected; }));

    // Device to Mac: a text, a file and a picture.
    const std::string text(300000, 't');
    client->sendClipboard(Clipboard::Kind::text(),
                          ClipboardUpload::Source::data(std::vector<std::uint8_t>(text.begin(), text.end())));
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
    EXPECT_TRUE(pasteboard->data(PasteboardType::tiff));

    // Mac to device: another application's TIFF, converted off the main queue, and a long text.
    PasteboardItem picture;
    picture.setData(PasteboardType::tiff, testTIFF(5, 3));
    pasteboard->copy({picture});
    ASSERT_TRUE(waitFor([&] { return pushes.size() == 1; }));
    auto pushed = BitmapImage::decode(contentOf(pushes[0]), {1U << 20, 1000});
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->width(), 5);
    const std::string copied(5000, 'c');
    pasteboard->copyText(copied);
    ASSERT_TRUE(waitFor([&] { return pushes.size() == 2; }));
    const auto whole = contentOf(pushes[1]);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), copied);

    client->stop();
    host->stop();
    // The host reports its stop on its queue; the callbacks hold this test's locals.
    for (const auto& queue : {client->queue(), std::shared_ptr<Queue>(hostQueue)}) {
        std::promise<void> drained;
        queue->post([&] { drained.set_value(); });
        drained.get_future().wait();
    }
    host->setOnStatus(nullptr);
    std::error_code error;
    std::filesystem::remove_all(root, error);
}

}  // namespace
}  // namespace kavri::testing
