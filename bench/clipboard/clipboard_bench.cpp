// One clipboard item sent and received through the transfer protocol in memory, both ways, each
// beside its plain counterpart measured in the same run: device to Mac beside a plain write of
// the same bytes to a file, Mac to device beside a plain copy. Every message is encoded and
// decoded as on the wire; the Mac's side writes the arriving item to its temporary file and
// saves it as a file. Building the item and the receiving side's storage is not timed.
// Then a large picture received from a device: the peak memory of its conversion, in copies of
// the decoded picture, and how long it held the pictures queue and the main queue.
#include "KavriMac/clipboard/clipboard_receiver.hpp"
#include "KavriMac/clipboard/clipboard_transfer.hpp"
#include "core/manual_queue.hpp"
#include "core/unique_fd.hpp"
#include "platform/workspace/user_folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace kavri;
using Step = Control::ClipboardStep;
using Clock = std::chrono::steady_clock;

// On a machine shared with builds five rounds left the best of either side a matter of luck.
constexpr int rounds = 15;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Control clipboard(Step step, std::optional<std::uint64_t> id, std::optional<std::int64_t> count, std::string text = {}) {
    Control control = Control::clipboardStep(step);
    control.text = std::move(text);
    control.inputSequence = id;
    control.byteCount = count;
    return control;
}

struct Queues {
    std::shared_ptr<ManualQueue> session = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> files = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> pictures = std::make_shared<ManualQueue>();
    std::shared_ptr<SimulatedPasteboard> pasteboard = std::make_shared<SimulatedPasteboard>();

    ClipboardContext context() const { return {main, files, pasteboard, pictures}; }
    void settle() const {
        while (session->run() + files->run() + pictures->run() + main->run() > 0) {
        }
    }
};

// Both sides of one connection, with the device's answers queued in order.
struct Connection : Queues {
    std::shared_ptr<ClipboardTransfer> transfer;
    std::deque<Control> toDevice;
    std::vector<std::uint8_t> deviceReceived;
    std::uint64_t pushID = 0;
    bool pushEnded = false;
    bool failed = false;

    explicit Connection(std::size_t deviceStorage) {
        // The device's storage is in place and touched before anything is timed.
        deviceReceived.resize(deviceStorage);
        deviceReceived.clear();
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
        transfer = std::make_shared<ClipboardTransfer>(session, context(), filesystem, link);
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

double toMac(const std::vector<std::uint8_t>& item, const std::filesystem::path& downloads) {
    Connection connection(0);
    ClipboardUpload upload(Clipboard::Kind::file("bench.bin"), ClipboardUpload::Source::data(item), 1);
    const auto start = Clock::now();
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
    connection.settle();
    connection.pumpDevice(&upload);
    double elapsed = secondsSince(start);
    auto saved = downloads / "Kavri" / "bench.bin";
    if (std::filesystem::file_size(saved) != item.size()) std::fprintf(stderr, "item arrived damaged\n");
    std::filesystem::remove(saved);
    return elapsed;
}

double plainWrite(const std::vector<std::uint8_t>& item, const std::filesystem::path& folder) {
    auto path = folder / "plain.bin";
    const auto start = Clock::now();
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    std::size_t written = 0;
    while (file && written < item.size()) {
        ssize_t count = ::write(file.get(), item.data() + written, item.size() - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    file.reset();
    double elapsed = secondsSince(start);
    if (written != item.size()) std::fprintf(stderr, "plain write failed\n");
    std::filesystem::remove(path);
    return elapsed;
}

double push(const std::vector<std::uint8_t>& item) {
    Connection connection(item.size());
    MacClipboardPush candidate{Clipboard::Kind::text(), ClipboardUpload::Source::data(item)};
    const auto start = Clock::now();
    connection.transfer->push(std::move(candidate));
    while (!connection.pushEnded && !connection.failed && !connection.toDevice.empty()) connection.pumpDevice(nullptr);
    double elapsed = secondsSince(start);
    if (connection.deviceReceived != item) std::fprintf(stderr, "push arrived damaged\n");
    return elapsed;
}

double plainCopy(const std::vector<std::uint8_t>& item) {
    std::vector<std::uint8_t> copy(item.size());
    const auto start = Clock::now();
    std::memcpy(copy.data(), item.data(), item.size());
    volatile std::uint8_t sink = copy[item.size() / 2];
    (void)sink;
    return secondsSince(start);
}

long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return -1;
}

struct PictureFigures {
    int width = 0;
    int height = 0;
    std::size_t fileBytes = 0;
    double pictureMiB = 0;
    double peakMiB = 0;
    double picturesQueueSeconds = 0;
    double mainQueueSeconds = 0;
    bool published = false;
};

PictureFigures picture(const std::filesystem::path& path) {
    PictureFigures figures;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    figures.fileBytes = bytes.size();
    if (auto probe = BitmapImage::decode(bytes, clipboardImageLimits)) {
        figures.width = probe->width();
        figures.height = probe->height();
    }
    figures.pictureMiB = static_cast<double>(figures.width) * figures.height * 4 / (1 << 20);

    Queues queues;
    auto receiver = std::make_shared<ClipboardReceiver>(Clipboard::Kind::image("org.webmproject.webp"),
                                                        static_cast<std::int64_t>(bytes.size()), queues.context());
    receiver->append(bytes);
    std::string report;
    receiver->publish([&](std::string text) { report = std::move(text); });
    receiver.reset();

    const long before = statusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    auto start = Clock::now();
    queues.pictures->run();
    figures.picturesQueueSeconds = secondsSince(start);
    start = Clock::now();
    queues.main->run();
    figures.mainQueueSeconds = secondsSince(start);
    figures.peakMiB = static_cast<double>(statusKiB("VmHWM:") - before) / 1024;
    figures.published = report == "Mac 클립보드에 사진을 넣었어요" && queues.pasteboard->items().size() == 1;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    long mib = 64;
    std::filesystem::path picturePath = KAVRI_BENCH_PICTURE;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--picture") == 0) picturePath = argv[i + 1];
    }
    if (mib <= 0 || mib > 1024) mib = 64;
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;

    auto home = std::filesystem::temp_directory_path() / ("kavri-clipboard-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "Downloads" / "Kavri");
    std::filesystem::create_directories(home / "tmp");
    UserFolders::setHome(home);
    UserFolders::setTemporary(home / "tmp");

    // First, while the heap is fresh, so the peak is the picture's own.
    auto figures = picture(picturePath);

    std::vector<std::uint8_t> item(bytes);
    for (std::size_t i = 0; i < bytes; ++i) item[i] = static_cast<std::uint8_t>(i * 2654435761U >> 24);

    // The best of the rounds each, alternating with the baselines so both see the same machine.
    double toMacSeconds = 1e9, writeSeconds = 1e9, pushSeconds = 1e9, copySeconds = 1e9;
    for (int round = 0; round < rounds; ++round) {
        toMacSeconds = std::min(toMacSeconds, toMac(item, home / "Downloads"));
        writeSeconds = std::min(writeSeconds, plainWrite(item, home / "tmp"));
        pushSeconds = std::min(pushSeconds, push(item));
        copySeconds = std::min(copySeconds, plainCopy(item));
    }

    std::error_code error;
    std::filesystem::remove_all(home, error);

    auto rate = [&](double seconds) { return seconds > 0 ? static_cast<double>(mib) / seconds : 0.0; };
    std::printf("{\"benchmark\":\"clipboard-transfer\",\"mib\":%ld,"
                "\"device_to_mac_mib_per_s\":%.1f,\"plain_file_write_mib_per_s\":%.1f,\"device_to_mac_ratio\":%.2f,"
                "\"mac_to_device_mib_per_s\":%.1f,\"plain_copy_mib_per_s\":%.1f,\"mac_to_device_ratio\":%.2f,"
                "\"picture\":{\"width\":%d,\"height\":%d,\"file_bytes\":%zu,\"published\":%s,\"picture_mib\":%.1f,"
                "\"peak_mib\":%.1f,\"peak_copies\":%.2f,\"pictures_queue_s\":%.3f,\"main_queue_s\":%.4f}}\n",
                mib, rate(toMacSeconds), rate(writeSeconds), writeSeconds / toMacSeconds, rate(pushSeconds),
                rate(copySeconds), copySeconds / pushSeconds, figures.width, figures.height, figures.fileBytes,
                figures.published ? "true" : "false", figures.pictureMiB, figures.peakMiB,
                figures.pictureMiB > 0 ? figures.peakMiB / figures.pictureMiB : 0.0, figures.picturesQueueSeconds,
                figures.mainQueueSeconds);
    return 0;
}
