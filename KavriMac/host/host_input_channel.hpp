#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "KavriMac/diagnostics/video_frame_trace_recorder.hpp"
#include "KavriMac/input/mac_system_actions.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/session_features.hpp"
#include "core/geometry.hpp"
#include "core/queue.hpp"

namespace kavri {

class InputSink;

// The input of one pipeline's device: its messages into the input sink past the session's
// arbitration, the two system actions, and the pointer's place reported to a device that draws
// it. Lives on the session queue; sends nothing itself, its pipeline sends what it answers.
class HostInputChannel {
public:
    // Whether the session lets this device's input through now; asked only for input that
    // would otherwise be applied.
    using Admit = std::function<bool()>;
    // The display an input-only device's pointer stays on, asked after admission.
    using Confinement = std::function<std::optional<std::uint32_t>()>;

    // `queue` is the session queue every call runs on.
    HostInputChannel(std::shared_ptr<Queue> queue, std::unique_ptr<InputSink> input,
                     std::unique_ptr<MacSystemActions> systemActions, double pointerHeight);
    ~HostInputChannel();
    HostInputChannel(const HostInputChannel&) = delete;
    HostInputChannel& operator=(const HostInputChannel&) = delete;

    // At the hello: the system actions the device offered, and whether it draws the pointer.
    void negotiate(const SessionFeatures& offered, bool usesLocalCursor);
    // One input message: the notice to send when input is not permitted (once), else none. A
    // key whose press was refused stays refused until its release; an empty `confinement`
    // leaves the pointer free.
    std::optional<Control> apply(const Control& message, const Admit& admit, const Confinement& confinement);
    // A "systemAction" control: throws when unnegotiated or unknown; the notice to send when
    // input is not permitted, else none, and `completion` hears the outcome.
    std::optional<Control> systemAction(std::uint16_t code, MacSystemActions::Completion completion);
    // An action's outcome arrived: true, and counted, when it is the current one.
    bool systemActionDone(std::int64_t generation);
    // The pointer's place in a picture of `picture` pixels showing `display`, for a device that
    // draws it; none when it did not change since the last report or the display has no size.
    std::optional<Control> cursor(const Rect& display, Size picture);
    // Where capture runs: the display, the one the pointer stays on, the picture's size.
    void setDisplay(std::uint32_t display, std::optional<std::uint32_t> confined);
    void setPictureSize(Size picture);
    // Lets go of every held key and button (the session hands input to another device).
    void releaseAll();
    // Also cancels a running system action: the device fell silent, or the pipeline closed.
    void cancelAll();
    void setVideoFrameTrace(std::shared_ptr<VideoFrameTraceRecorder> recorder);

    bool isHolding() const;
    Point cursorPosition() const;
    bool usesLocalCursor() const;
    // Input messages applied and system actions answered.
    std::int64_t inputs() const;

private:
    const std::shared_ptr<Queue> queue_;
    const std::unique_ptr<InputSink> input_;
    const std::unique_ptr<MacSystemActions> systemActions_;
    const double pointerHeight_;
    bool wantsSystemActions_ = false;
    bool usesLocalCursor_ = false;
    bool reportedPermission_ = false;
    std::set<std::uint16_t> droppedKeys_;
    std::uint64_t lastInputSequence_ = 0;
    std::int64_t inputs_ = 0;
    std::string lastCursor_;
    std::shared_ptr<VideoFrameTraceRecorder> videoFrameTrace_;
};

}  // namespace kavri
