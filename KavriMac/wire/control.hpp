#pragma once

#include "KavriMac/wire/device_identity.hpp"
#include "KavriMac/wire/remote_display.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kavri {

// The one record for everything that is not media, in both directions. It is checked by
// validate() before it is sent and after it is received, so code that acts on a message only
// ever sees a valid one. Fields the kind does not use keep their defaults.
struct Control {
    enum class Kind {
        hello,
        ready,
        move,
        button,
        scroll,
        key,
        text,
        releaseAll,
        ping,
        pong,
        failure,
        cursor,
        gesture,
        clipboard,
        brightness,
        history,
        pen,
        display,
        systemAction,
        microphone,
        companion,
        enroll,
    };

    // Steps carried in `code`; a raw value outside the range has no case.
    enum class Gesture : std::uint16_t { magnify = 0, rotate = 1, smartMagnify = 2 };
    enum class SystemAction : std::uint16_t { apps = 0, notificationCenter = 1 };
    enum class MicrophoneStep : std::uint16_t { start = 0, stop = 1, unavailable = 2 };
    enum class ClipboardStep : std::uint16_t {
        begin = 0,
        end = 1,
        progress = 2,
        done = 3,
        cancel = 4,
        push = 5,
        pushProgress = 6,
        pushEnd = 7,
        pushCancel = 8,
    };
    enum class HistoryStep : std::uint16_t { item = 0, select = 1 };

    struct VideoSize {
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool operator==(const VideoSize&) const = default;
    };

    // The largest encoded message, which is also the control frame's payload bound.
    static constexpr std::size_t maximumBytes = 16384;

    // Display actions.
    static constexpr std::uint16_t bringWindowsCode = 1;
    static constexpr std::uint16_t windowRecoveryReplyCode = 2;
    static constexpr std::uint16_t resizeCode = 3;

    // Texts of a delete key message (virtual key 51): the on-screen keyboard or a hardware one.
    static constexpr std::string_view softwareBackspace = "direct";
    static constexpr std::string_view hardwareBackspace = "physical";

    // Failure codes; code 0, the session failed, has no name.
    static constexpr std::uint16_t replacedCode = 1;
    static constexpr std::uint16_t accessibilityCode = 2;
    static constexpr std::uint16_t historyGoneCode = 3;
    static constexpr std::uint16_t screenRecordingCode = 4;
    static constexpr std::uint16_t systemActionUnavailableCode = 5;
    static constexpr std::uint16_t removedCode = 6;

    // What the host sends with a failure; each passes through L first. Codes 5 and 6, and code 2
    // for a refused system action, carry an empty text.
    struct FailureText {
        static constexpr std::string_view sessionFailed = "문제가 생겨 연결을 끊었어요";
        static constexpr std::string_view deviceSilent = "기기에서 응답이 없어 연결을 끊었어요";
        static constexpr std::string_view replaced = "다른 기기에서 이 Mac에 연결했어요";
        static constexpr std::string_view accessibility = "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.";
        static constexpr std::string_view historyGone = "Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요";
        static constexpr std::string_view screenRecording = "화면 녹화를 허용하면 Mac 화면을 보낼 수 있어요";
    };

    // Fields in their encoding order.
    Kind kind;
    std::optional<double> pointerHeight;
    std::optional<std::int64_t> framesPerSecond;
    std::optional<std::uint64_t> inputSequence;
    std::optional<double> cursorWidth;
    std::optional<double> cursorHeight;
    std::optional<double> cursorAreaWidth;
    std::optional<double> cursorAreaHeight;
    std::optional<std::int64_t> byteCount;
    std::optional<bool> capsLock;
    std::optional<std::string> features;
    std::optional<std::uint64_t> epoch;
    std::optional<double> pressure;
    double x = 0;
    double y = 0;
    std::uint16_t code = 0;
    bool down = false;
    std::string text;

    // Does not validate.
    explicit Control(Kind kind, double x = 0, double y = 0, std::uint16_t code = 0, bool down = false,
                     std::string text = {});

    // Throws KavriError::invalid with the first broken rule's text.
    void validate() const;
    // Validates, then writes the JSON object. Throws "Invalid control JSON" for a value that JSON
    // cannot carry (a non-finite number in an unchecked field, text that is not UTF-8).
    std::vector<std::uint8_t> encoded() const;
    // Throws "Control payload too large" for 0 or more than 16,384 bytes, "Invalid control JSON"
    // for anything that is not a control object of the right types, then validates.
    static Control decode(std::span<const std::uint8_t> data);

    // The frame-trace category of an input message.
    std::optional<std::int64_t> inputTraceCategory() const;

    // The messages each side builds, with the fields their kind uses; scroll and gesture
    // phases are the device's trackpad phases.
    // The device's first message; x and y are always 1920 and 1080.
    static Control hello(std::int64_t framesPerSecond, std::string features, bool drawsPointer);
    static Control ready(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond,
                         std::optional<std::uint64_t> historyEpoch, std::string features);
    // The pointer at x, y in stream pixels; the caller adds the sizes, height and sequence.
    static Control cursor(double x, double y);
    static Control move(double x, double y);
    static Control button(std::uint16_t code, bool down);
    static Control scroll(double x, double y, std::uint16_t phase, bool momentum = false);
    static Control gesture(Gesture which, double amount, std::uint16_t phase);
    static Control key(std::uint16_t code, bool down);
    static Control typed(std::string text);
    static Control systemAction(SystemAction action);
    static Control bringWindows();
    static Control windowRecoveryReply(std::int64_t moved, std::int64_t skipped, std::string status);
    static Control brightnessReply(double level, std::uint16_t method);
    static Control resize(std::int64_t width, std::int64_t height);
    static Control failure(std::uint16_t code, std::string text = {});
    static Control microphone(MicrophoneStep step);
    static Control clipboardStep(ClipboardStep step);
    static Control enroll(std::uint16_t code, std::string text = {});
    static Control companion(std::optional<DeviceKind> kind, bool present);
    // One history item offered to the device: x is 1 on a replay, down marks a cut preview.
    static Control historyItem(std::uint64_t id, std::optional<std::uint64_t> epoch, bool replay, bool cut,
                               std::string preview);
    static Control historySelect(std::uint64_t id, std::optional<std::uint64_t> epoch);
    // The size a display resize message asks for, when it is one the host can stream.
    static std::optional<VideoSize> requestedResize(const Control& control);

    // Capability-list readers; malformed input gives none.
    static std::optional<VideoSize> requestedVideoSize(std::string_view features);
    static std::optional<VideoSize> requestedNativeVideoSize(std::string_view features);
    static std::optional<RemoteDisplayMode> requestedDisplayMode(std::string_view features);
    // A host list's display state; (mirror, legacy) for a host that reports none.
    static RemoteDisplayState displayState(std::string_view features);
    static std::string displayFeatures(const RemoteDisplayState& state);

    // What a device shows for a received failure, through L.
    static std::string failureMessage(std::uint16_t code, std::string_view text);
    static const std::unordered_set<std::string_view>& legacyAccessibilityTexts();
    static const std::unordered_set<std::string_view>& legacyHistoryGoneTexts();

    // Device side: the key messages that type `key` with the Command key.
    static std::vector<Control> commandShortcut(std::uint16_t key, const std::set<std::uint16_t>& heldKeys);

    static std::optional<Kind> kindFromString(std::string_view text);
    static std::optional<Gesture> gestureFromRaw(std::uint16_t raw);
    static std::optional<SystemAction> systemActionFromRaw(std::uint16_t raw);
    static std::optional<MicrophoneStep> microphoneStepFromRaw(std::uint16_t raw);
    static std::optional<ClipboardStep> clipboardStepFromRaw(std::uint16_t raw);
    static std::optional<HistoryStep> historyStepFromRaw(std::uint16_t raw);

    bool operator==(const Control&) const = default;
};

std::string_view toString(Control::Kind kind);

}  // namespace kavri
