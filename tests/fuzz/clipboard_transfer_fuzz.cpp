/*
 * Plays a device that sends clipboard controls and blob frames to a real ClipboardTransfer, with
 * the session, main and file queues run by hand so that a given input replays in the same order.
 * After each message the queues are drained, and now and then the session's clock jumps ahead. A
 * run ends by closing the transfer, draining once more and checking that the temporary folder is
 * empty. The folders are set up once per process and shared by the runs.
 */
#include "KavriMac/clipboard/clipboard_transfer.hpp"
#include "core/manual_queue.hpp"
#include "platform/workspace/pasteboard.hpp"
#include "platform/workspace/user_folders.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/fuzz/temporary_folder.hpp"

#include <filesystem>
#include <string>

using namespace kavri;

namespace {

// Set once in LLVMFuzzerInitialize, before the first input; its home and tmp folders stand in for
// the user's.
std::filesystem::path root;

// A device's side of the clipboard: a run of clipboard controls and blob frames, each made from
// a few bytes so the fuzzer spends its effort on the transfer's rules rather than on JSON.
struct Device {
    std::shared_ptr<ManualQueue> session = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> files = std::make_shared<ManualQueue>();
    std::shared_ptr<ClipboardTransfer> transfer;
    bool failed = false;

    // The filesystem and the context get the same file queue, which settle() runs. Decoding what
    // the transfer sends makes an unreadable control throw. The fail link captures this object, so
    // a Device must stay where it was built.
    Device() {
        auto filesystem = ClipboardFiles::system();
        filesystem.queue = files;
        ClipboardTransfer::Link link;
        link.send = [](const Control& control) { Control::decode(control.encoded()); };
        link.sendFrame = [](const WireHeader&, std::span<const std::uint8_t>) {};
        link.fail = [this](const std::exception&) { failed = true; };
        transfer = std::make_shared<ClipboardTransfer>(
            session, ClipboardContext{main, files, std::make_shared<SimulatedPasteboard>()}, filesystem, link);
    }

    // Work on one queue may post to another that already ran in this round, such as main back to
    // session; the further rounds pick that up.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            session->run();
            files->run();
            main->run();
        }
    }
};

// The low two flag bits choose the text: 3 takes raw input, 1 a known descriptor, 0 or 2 none.
// Flags 0x21 give descriptor (0x21 >> 4) % 4 = 2, "image:public.tiff".
Control clipboardControl(fuzz::Cursor& cursor) {
    static const char* const descriptors[] = {"text", "image:public.png", "image:public.tiff", "file:report.pdf"};
    auto flags = cursor.byte();
    auto step = static_cast<std::uint16_t>(cursor.byte() % 10);
    std::string text;
    if ((flags & 3) == 3)
        text = std::string(fuzz::text(cursor.bytes(cursor.byte() % 64)));
    else if ((flags & 1) != 0)
        text = descriptors[(flags >> 4) % 4];
    Control control(Control::Kind::clipboard, 0, 0, step, false, text);
    if ((flags & 4) != 0) control.inputSequence = cursor.byte() % 4;
    // Mostly small sizes of 0 to 2047; bit 0x80 allows the full 32-bit range, to reach size
    // limits.
    if ((flags & 8) != 0) control.byteCount = (flags & 0x80) != 0 ? static_cast<std::int64_t>(cursor.u32()) : cursor.u16() % 2048;
    return control;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    root = fuzz::temporaryFolder("clipboard");
    std::filesystem::create_directories(root / "home" / "Downloads");
    std::filesystem::create_directories(root / "tmp");
    UserFolders::setHome(root / "home");
    UserFolders::setTemporary(root / "tmp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Cursor cursor(data, size);
    {
        Device device;
        for (int step = 0; step < 64 && !cursor.empty() && !device.failed; ++step) {
            try {
                if ((cursor.byte() & 1) == 0) {
                    Control control = clipboardControl(cursor);
                    // Only what the wire could carry reaches the transfer.
                    control = Control::decode(control.encoded());
                    device.transfer->clipboard(control);
                } else {
                    device.transfer->blob(cursor.bytes(cursor.u16() % 4096));
                }
            } catch (const KavriError&) {
                // The pipeline's failure path: the connection closes.
                break;
            }
            device.settle();
            // Steps 7, 15, 23 and so on let the open timeout pass.
            if ((step & 7) == 7) device.session->advance(ClipboardTransfer::openTimeout);
        }
        // Closing may queue file work, so the queues are drained before the folder is inspected.
        device.transfer->close();
        device.settle();
        // Nothing may be left half-written in the private temporary folder.
        for (const auto& entry : std::filesystem::directory_iterator(root / "tmp")) {
            std::fprintf(stderr, "left behind: %s\n", entry.path().c_str());
            fuzz::fail("a received item outlived its transfer");
        }
    }
    // Received files would otherwise pile up from one input to the next.
    std::error_code ignored;
    std::filesystem::remove_all(root / "home" / "Downloads" / "Kavri", ignored);
    return 0;
}
