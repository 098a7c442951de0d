#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KavriMac/input/hangul_selection.hpp"
#include "KavriMac/wire/control.hpp"
#include "core/geometry.hpp"
#include "core/queue.hpp"
#include "platform/display/display_system.hpp"
#include "platform/events/event_system.hpp"
#include "platform/workspace/workspace.hpp"

namespace kavri {

// Turns one device's input messages into synthetic system events on the Mac, keeping what
// synthetic input needs to look real: held buttons and keys, the pointer position it set, click
// counts, scroll remainders and phases, active gestures, caps lock and Korean composition.
//
// Not thread-safe: every call, including the Korean replacement's timers, comes on the host
// session's serial queue. The injected closures run synchronously on that queue.
class InputSink final {
public:
    using EventPoster = std::function<void(const Event&)>;
    using Permission = std::function<bool()>;
    using CursorReader = std::function<Point()>;
    using Clock = std::function<double()>;
    using IntervalReader = std::function<double()>;
    using HangulPreparer = std::function<void()>;
    using SelectionFallback = std::function<bool(const RunningApplication&)>;
    using Observer = std::function<void(const Control&)>;

    // A press: its button, uptime, pointer position and click count (1 to 100).
    struct Click {
        std::uint16_t code = 0;
        double time = 0;
        Point point;
        int count = 1;
    };

    // Fractions of scroll amounts not yet posted.
    struct ScrollPixels {
        double x = 0;
        double y = 0;

        // Adds the amounts and gives the whole pixels; the fractions stay for the next call.
        std::pair<std::int32_t, std::int32_t> take(double dx, double dy);
        void reset() { x = y = 0; }
    };

    // Posts at the HID tap and gestures at the session tap.
    InputSink();
    explicit InputSink(EventPoster postGestureEvent);
    // An empty `readCursor` reads the system pointer.
    InputSink(EventPoster postInputEvent, EventPoster postGestureEvent, CursorReader readCursor,
              Permission permission = &InputSink::permissionGranted, Clock clock = systemUptime(),
              IntervalReader doubleClickInterval = systemDoubleClickInterval(),
              HangulPreparer prepareHangulInput = [] {},
              SelectionFallback keyboardSelectionFallback = &InputSink::defaultKeyboardSelectionFallback);
    // Posts nothing: the owner calls releaseAll() first.
    ~InputSink();
    InputSink(const InputSink&) = delete;
    InputSink& operator=(const InputSink&) = delete;

    // Validates and applies one input message. Throws the validation error of the message, or
    // "Mac accessibility permission required" for anything but releaseAll without permission.
    // While a Korean revision is being checked, later messages wait and are applied in order
    // once the check ends.
    void apply(const Control& control);
    // Ends everything held; posts nothing when nothing is held. Finishes a Korean revision that
    // is still being checked first, so input keeps its order.
    void releaseAll();
    // A button, key, scroll or gesture is held, or a Korean revision is being checked.
    bool isHolding() const;
    // The pointer position as the sink sees it; changes no state.
    Point cursorPosition() const;
    // Reads the permission afresh.
    bool isPermitted() const;
    // The process's Accessibility trust.
    static bool permissionGranted();
    // Switches Korean replacement on; its timers run on `queue`, which must be the queue every
    // other call comes on and must outlive the sink.
    void enableHangulReplacements(Queue& queue);

    DisplayID display() const { return display_; }
    void setDisplay(DisplayID display) { display_ = display; }
    std::optional<DisplayID> confinedDisplay() const { return confinedDisplay_; }
    void setConfinedDisplay(std::optional<DisplayID> display) { confinedDisplay_ = display; }
    Size pictureSize() const { return pictureSize_; }
    void setPictureSize(Size size) { pictureSize_ = size; }
    const Observer& onEvent() const { return onEvent_; }
    void setOnEvent(Observer observer) { onEvent_ = std::move(observer); }

    // Left dragged (6) when button 0 is held, else right dragged (7) when button 1 is, else
    // mouse moved (5); the event's button is right only when 1 is held and 0 is not.
    static std::optional<Event> pointerEvent(const std::shared_ptr<const EventSource>& source,
                                             const std::set<std::uint16_t>& buttons, Point location);
    // Return (36) for a line break, Tab (48) for a tab, else none.
    static std::optional<std::uint16_t> typedKey(std::string_view text);
    // UTF-16 chunks of at most 20 units that never split a scalar.
    static std::vector<std::vector<std::uint16_t>> unicodeChunks(std::string_view text);
    // True only for the test harness application.
    static bool defaultKeyboardSelectionFallback(const RunningApplication& application);

    static Clock systemUptime();
    static IntervalReader systemDoubleClickInterval();

private:
    struct PendingDelete {
        Control down;
        TimerHandle timer;
        std::optional<Control> up;
    };
    // A Korean revision whose check runs as looks on the queue, 2 ms apart.
    struct Revision {
        Control down;
        Control up;
        Control text;
        std::string hangul;
        std::shared_ptr<HangulSelection> selection;
        HangulSelection::Verification check;
        TimerHandle timer;
    };

    void process(const Control& control);
    bool dispatch(const Control& control);
    void dispatchAndNotify(const Control& control);
    void notify(const Control& control);

    void move(const Control& control);
    bool button(const Control& control);
    void scroll(const Control& control);
    bool key(const Control& control);
    void text(const Control& control);
    void applyGesture(const Control& control, Point location);
    void pen(const Control& control);

    std::uint64_t flags() const;
    void syncCapsLock(bool capsLock);
    void postCapsLock();
    void softwareBackspace(const Control& control);
    void postUnicode(std::string_view text);
    void clearHangulSelection();
    void endTextState();
    static bool containsHangul(std::string_view text);
    static std::optional<std::string> finalHangul(std::string_view text);
    static bool firstCharacterHasHangul(std::string_view text);

    bool handleHangulReplacement(const Control& control);
    bool isSoftDelete(const Control& control) const;
    bool capsLockAgrees(const Control& control) const;
    void flushPendingDelete();
    void pendingDeleteFired();
    void replace(Control down, Control up, Control text);
    void scheduleLook();
    void lookAgain();
    void resolveRevision(HangulSelection::Result result);
    void settleRevision();
    void drainWaiting();
    void keyboardReplacement(const Revision& revision);
    void rejectRevision(const Revision& revision);
    void replayRevision(const Revision& revision);
    void moveCaret(const std::shared_ptr<HangulSelection>& selection, const Revision& revision);

    Point systemPointer() const;
    std::optional<Point> systemPointerIfAny() const;
    Rect bounds(DisplayID display) const;
    void post(Event& event, bool withFlags);
    void postMouse(std::uint32_t type, Point location, std::uint32_t button, int clickState);

    std::set<std::uint16_t> buttons_;
    std::set<std::uint16_t> keys_;
    bool capsLock_ = false;
    double capsTransitionEnds_ = 0;
    bool softwareTextActive_ = false;
    bool directBackspace_ = false;
    bool typingHangul_ = false;
    std::optional<double> preparedHangulDeleteAt_;
    Queue* inputQueue_ = nullptr;
    std::optional<std::string> lastHangul_;
    std::shared_ptr<HangulSelection> selection_;
    std::optional<PendingDelete> pendingDelete_;
    bool rejectHangulRevision_ = false;
    double lastUnicodeAt_ = -std::numeric_limits<double>::infinity();
    ScrollPixels scrollPixels_;
    bool scrollActive_ = false;
    bool momentumActive_ = false;
    std::set<Control::Gesture> activeGestures_;
    const EventPoster postGestureEvent_;
    const EventPoster postInputEvent_;
    const HangulPreparer prepareHangulInput_;
    const SelectionFallback keyboardSelectionFallback_;
    const Permission permission_;
    const CursorReader readCursor_;
    const Clock clock_;
    const IntervalReader doubleClickInterval_;
    std::optional<Click> lastClick_;
    std::map<std::uint16_t, Click> clicks_;
    std::set<std::uint16_t> draggedButtons_;
    std::optional<Point> virtualPosition_;
    double lastMove_ = std::numeric_limits<double>::min();
    const std::shared_ptr<const EventSource> source_;
    Observer onEvent_;
    DisplayID display_;
    std::optional<DisplayID> confinedDisplay_;
    Size pictureSize_;

    std::optional<Revision> revision_;
    std::deque<Control> waiting_;
    // Timers hold this weakly; it dies with the sink.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace kavri
