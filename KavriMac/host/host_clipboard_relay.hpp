#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "KavriMac/clipboard/clipboard_transfer.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/session_features.hpp"
#include "core/queue.hpp"

namespace kavri {

class MacClipboardHistory;
struct HostSessionEnvironment;
struct MacClipboardPush;

// The clipboard of one pipeline: the item arriving from the device and the push going to it,
// the Mac's history offered to a device that asked for it. Lives on the session queue; a history
// notice it answers is sent by its pipeline.
class HostClipboardRelay {
public:
    using MakeLink = std::function<ClipboardTransfer::Link()>;

    // `queue` is the session queue every call runs on; `makeLink` gives the transfers their way to
    // the connection, asked once, on first use.
    HostClipboardRelay(std::shared_ptr<Queue> queue, std::shared_ptr<const HostSessionEnvironment> environment,
                       std::shared_ptr<MacClipboardHistory> history, MakeLink makeLink);
    ~HostClipboardRelay();
    HostClipboardRelay(const HostClipboardRelay&) = delete;
    HostClipboardRelay& operator=(const HostClipboardRelay&) = delete;

    // At the hello: what the device asked for of the history and of pushes.
    void negotiate(const SessionFeatures& offered);
    // A "clipboard" control or a blob from the device; both throw on what the transfer refuses.
    void clipboard(const Control& message);
    void blob(std::span<const std::uint8_t> payload);
    // Pushes an item to a device that accepts pushes, replacing a push still under way. The
    // caller checks that the connection started and is open.
    void push(const MacClipboardPush& item);
    // A "history" control from the device, which may only select an item: the notice to send
    // when the item is gone, else none (a restored item is pushed to this device only). Throws
    // on any other step.
    std::optional<Control> history(const Control& message);
    // What "ready" carries of the history: its epoch.
    std::optional<std::uint64_t> epoch() const;
    // The history items that follow the first "ready", oldest first, for a device that asked.
    std::vector<Control> replay() const;
    // Runs once: the push goes, the arriving item is discarded.
    void close();

    bool wantsHistory() const;

private:
    ClipboardTransfer& transfer();

    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<const HostSessionEnvironment> environment_;
    const std::shared_ptr<MacClipboardHistory> history_;
    const MakeLink makeLink_;
    bool wantsHistory_ = false;
    bool wantsPush_ = false;
    // Made on first use.
    std::shared_ptr<ClipboardTransfer> clipboardTransfer_;
};

}  // namespace kavri
