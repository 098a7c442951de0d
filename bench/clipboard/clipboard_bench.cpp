// One clipboard item sent and received through the transfer protocol in memory, both ways,
// beside a plain copy of the same bytes. Every message is encoded and decoded as on the wire;
// the Mac's side writes the arriving item to its temporary file and saves it as a file.
#include "KavriMac/clipboard/clipboard_transfer.hpp"
#include "core/manual_queue.hpp"
#include "platform/workspace/user_folders.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kavri;
using Step = Control::ClipboardStep;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Control clipboard(Step step, std::optional<std::uint64_t> id, std::optional<std::int64_t> count, std::string text = {}) {
    Control control(Control::Kind::clipboard, 0, 0, static_cast<std::uint16_t>(step), false, std::move(text));
    control.inputSequence = id;
    control.byteCount = count;
    return control;
}

// Both sides of one connection, with the device's answers queued in order.
struct Connection {
    std::shared_ptr<ManualQueue> session = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> files = std::make_shared<ManualQueue>();
    std::shared_ptr<ClipboardTransfer> transfer;
    std::deque<Control> toDevice;
    std::vector<std::uint8_t> deviceReceived;
    std::uint64_t pushID = 0;
    bool pushEnded = false;
    bool failed = false;

    Connection() {
        auto filesystem = ClipboardFiles::system();
        filesystem.queue = files;
        ClipboardTransfer::Link link;
        link.send = [this](const Control& control) { toDevice.push_back(Control::decode(control.encoded())); };
        link.sendFrame = [this](const WireHeader& header, std::span<const std::uint8_t> payload) {
            auto bytes = header.encoded();
            auto decoded = WireHeader::decode(bytes);
            deviceReceived.insert(deviceReceived.end(), payload.begin(), payload.begin() + decoded.size());
            // The id is filled in when the device reads it, after the push message before it.
            toDevice.push_back(clipboard(Step::pushProgress, std::nullopt, static_cast<std::int64_t>(deviceReceived.size())));
        };
        link.fail = [this](const std::exception&) { failed = true; };
        transfer = std::make_shared<ClipboardTransfer>(session, ClipboardContext{main, files, Pasteboard::general()},
                                                      filesystem, link);
    }

    // The device's side: takes every queued message, answers pushes with their acknowledgements.
    void pumpDevice(ClipboardUpload* upload) {
        while (!toDevice.empty()) {
            auto message = std::move(toDevice.front());
            toDevice.pop_front();
            auto step = Control::clipboardStepFromRaw(message.code);
            if (step == Step::push) pushID = *message.inputSequence;
            if (step == Step::pushEnd) pushEnded = true;
            if (step == Step::pushProgress) {
                message.inputSequence = pushID;
                transfer->clipboard(Control::decode(message.encoded()));
            } else if (step == Step::progress && upload && upload->accepts(message)) {
                upload->setAcknowledged(std::max(upload->acknowledged(), *message.byteCount));
            }
        }
    }
};

double toMac(const std::vector<std::uint8_t>& item) {
    Connection connection;
    const auto start = std::chrono::steady_clock::now();
    ClipboardUpload upload(Clipboard::Kind::file("bench.bin"), ClipboardUpload::Source::data(item), 1);
    connection.transfer->clipboard(Control::decode(
        clipboard(Step::begin, upload.id(), upload.total(), upload.kind().descriptor()).encoded()));
    while (!upload.finished() && !connection.failed) {
        while (upload.sent() - upload.acknowledged() < Clipboard::window) {
            auto chunk = upload.next();
            if (!chunk) break;
            auto header = WireHeader(WireHeader::Kind::blob, false, static_cast<std::int64_t>(chunk->size()), 0, 0,
                                     VideoCodec::h264).encoded();
            connection.transfer->blob(std::span(*chunk).first(static_cast<std::size_t>(WireHeader::decode(header).size())));
        }
        connection.pumpDevice(&upload);
    }
    connection.transfer->clipboard(Control::decode(clipboard(Step::end, std::nullopt, std::nullopt).encoded()));
    upload.setEndSent(true);
    while (connection.session->run() + connection.files->run() + connection.main->run() > 0) {
    }
    connection.pumpDevice(&upload);
    return secondsSince(start);
}

double push(const std::vector<std::uint8_t>& item) {
    Connection connection;
    const auto start = std::chrono::steady_clock::now();
    connection.transfer->push(MacClipboardPush{Clipboard::Kind::text(), ClipboardUpload::Source::data(item)});
    while (!connection.pushEnded && !connection.failed && !connection.toDevice.empty()) connection.pumpDevice(nullptr);
    double elapsed = secondsSince(start);
    if (connection.deviceReceived != item) std::fprintf(stderr, "push arrived damaged\n");
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    long mib = 64;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::atol(argv[i + 1]);
    }
    if (mib <= 0 || mib > 1024) mib = 64;
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;

    auto home = std::filesystem::temp_directory_path() / ("kavri-clipboard-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "Downloads");
    UserFolders::setHome(home);

    std::vector<std::uint8_t> item(bytes);
    for (std::size_t i = 0; i < bytes; ++i) item[i] = static_cast<std::uint8_t>(i * 2654435761U >> 24);

    double toMacSeconds = toMac(item);
    double pushSeconds = push(item);

    std::vector<std::uint8_t> copy(bytes);
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), item.data(), bytes);
    volatile std::uint8_t sink = copy[bytes / 2];
    (void)sink;
    double copySeconds = secondsSince(start);

    std::error_code error;
    std::filesystem::remove_all(home, error);

    auto rate = [&](double seconds) { return seconds > 0 ? static_cast<double>(mib) / seconds : 0.0; };
    std::printf("{\"benchmark\":\"clipboard-transfer\",\"mib\":%ld,\"device_to_mac_mib_per_s\":%.1f,"
                "\"mac_to_device_mib_per_s\":%.1f,\"plain_copy_mib_per_s\":%.1f}\n",
                mib, rate(toMacSeconds), rate(pushSeconds), rate(copySeconds));
    return 0;
}
