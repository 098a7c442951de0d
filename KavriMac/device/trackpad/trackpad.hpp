/*
 * Turns successive lists of touches into ordered lists of Controls, keeping the recognition state
 * in the object between calls. For a pair, pairRecognition first tries a pending edge or page
 * swipe, withholding output while either is possible, and then moves pair_ between scrolling,
 * magnifying and rotating. It compares the current centre, spread and angle with references stored
 * for the pair. A gesture it begins stays open across calls until endPair closes it, and a
 * withheld swipe is settled by finishBufferedPair when the contact changes.
 */
#pragma once

#include "KavriMac/wire/control.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace kavri {

// One touch on the surface, in points; `id` is stable while the touch lasts.
struct Finger {
    int id = 0;
    double x = 0;
    double y = 0;
    bool operator==(const Finger&) const = default;
};

// The speed curve of pointer motion: 0.45 at rest, towards 2.0 for fast motion.
struct PointerAcceleration {
    static double factor(double distance, double interval);
};

// The virtual trackpad: given every touch change with the complete list of touches, it answers
// the input controls to send, in order. A plain value with no timers: the owner calls `flush`
// when `nextFlushDelay` says so and `hold` while a single finger rests.
class Trackpad {
public:
    enum class TwoFingerMode { scrollAndZoom, pages };
    enum class ThreeFingerMode { drag, spaces };
    enum class DragReleaseMode { immediate, recontact, locked };

    static constexpr double tapWindow = 0.28;
    static constexpr double dragRecontactWindow = 0.6;
    static constexpr double smartZoomWindow = 0.3;
    static constexpr double tapSlop = 10;
    // In points: once the spread or the rotation arc has changed by this much, the pair can no
    // longer count as a tap.
    static constexpr double pairSlop = 10;
    static constexpr double defaultSensitivity = 2.8;

    // Settings, read and changed by the owner at any time.
    TwoFingerMode twoFingerMode = TwoFingerMode::scrollAndZoom;
    DragReleaseMode dragReleaseMode = DragReleaseMode::immediate;
    // When off, a completed edge swipe still consumes the motion and sets navigation_; only its
    // control is withheld.
    bool systemActions = false;
    double surfaceWidth = 0;
    ThreeFingerMode threeFingerMode = ThreeFingerMode::drag;
    double sensitivity = defaultSensitivity;
    bool acceleration = false;
    double scrollSensitivity = 1.5;
    // Exponent applied to the spread ratio, limited to 0.5 to 3; at 2, doubling the spread reports
    // 2^2 - 1 = 3.
    double magnificationSensitivity = 1.0;
    bool tapDragging = false;
    // When off, an undecided or scrolling pair can only scroll. A pair already magnifying or
    // rotating does not consult it.
    bool gestures = false;

    bool waitingForSecondTap() const { return pendingSecondary_.has_value(); }

    std::vector<Control> update(const std::vector<Finger>& fingers, double time);
    // `ending` holds the final positions of touches that end in this event.
    std::vector<Control> update(const std::vector<Finger>& fingers, const std::vector<Finger>& ending, double time);
    std::vector<Control> flush(double time);
    std::optional<double> nextFlushDelay(double time) const;
    std::vector<Control> hold(double time);
    std::vector<Control> interrupt();
    std::vector<Control> cancel(bool releasingAll);

    static double scrollGain(double sensitivity);

private:
    // A scroll can turn into any of the three gesture modes, and magnify or rotate can widen to
    // combined; recognition never leads from these back to scroll, only endPair resets them.
    enum class PairMode { undecided, scroll, magnify, rotate, combined };
    struct Point {
        double x = 0;
        double y = 0;
    };
    using Controls = std::vector<Control>;

    Controls step(std::vector<Finger> fingers, double time);
    void lift(const std::vector<Finger>& previous, double time, Controls& out);
    void membershipChange(const std::vector<Finger>& previous, const std::vector<Finger>& current, double time,
                          Controls& out);
    void movement(const std::vector<Finger>& previous, const std::vector<Finger>& current, double time, Controls& out);
    // `step` is the length added to pairTravel_, while `delta` is what a running scroll sends.
    void pairRecognition(const std::vector<Finger>& previous, const std::vector<Finger>& current, Point delta,
                         double step, Controls& out);
    void scrollEmission(Point centroid, Point delta, bool rebaseline, double spread, double angle, Controls& out);
    // Leaving a scroll clears the pair's travel first, so there combining needs only the 4-point change.
    void beginMagnify(double rotationArc, double spread, double angle, Controls& out);
    void beginRotation(double spreadChange, double spread, double angle, Controls& out);
    // The caller picks the reference: the pair's stored spread for a first report, the previous
    // spread for later increments.
    void magnifyUpdate(double spread, double reference, Controls& out) const;
    void rotationUpdate(double angle, double reference, Controls& out) const;
    void pointerMotion(const std::vector<Finger>& previous, const std::vector<Finger>& current, double time,
                       Controls& out);
    void endArmedDrag(Controls& out);
    void navigationChord(Point d, Controls& out);

    // Takes the earlier list because the withheld motion belongs to the two touches present before
    // the change.
    Controls finishBufferedPair(const std::vector<Finger>& previous);
    // Sends nothing for an undecided or scrolling pair, so a running scroll has to be ended
    // separately.
    Controls endPair(std::uint16_t phase);
    Control move(double dx, double dy, double time);
    double travel(std::optional<int> id, const std::vector<Finger>& list) const;
    void forgetTouches();

    static Point center(const std::vector<Finger>& fingers);
    static double spread(const std::vector<Finger>& fingers);
    static double angle(const std::vector<Finger>& fingers);
    static double radius(const std::vector<Finger>& fingers);
    double gain() const;

    ThreeFingerMode contactThreeFingerMode_ = ThreeFingerMode::drag;
    bool contactActive_ = false;
    DragReleaseMode contactDragReleaseMode_ = DragReleaseMode::immediate;
    bool contactSystemActions_ = false;
    std::optional<double> dragDeadline_;
    bool resumingDrag_ = false;
    bool edgeCandidate_ = false;
    bool pageCandidate_ = false;
    TwoFingerMode contactTwoFingerMode_ = TwoFingerMode::scrollAndZoom;
    std::optional<double> lastMoveTime_;
    std::vector<Finger> fingers_;
    double began_ = 0;
    int peak_ = 0;
    double distance_ = 0;
    std::optional<int> anchor_;
    std::optional<int> moving_;
    bool held_ = false;
    bool navigation_ = false;
    // True while a begun scroll is open, which selects the began or changed phase. It can be set
    // while pair_ is still undecided, after finishBufferedPair.
    bool scrolling_ = false;
    bool pointerMoving_ = false;
    bool pressed_ = false;
    std::vector<Finger> armedAt_;
    double rebaseTravel_ = 0;
    std::set<int> resting_;
    std::optional<int> armedID_;
    PairMode pair_ = PairMode::undecided;
    // Path length weighed against spread and arc changes to tell scrolling from a gesture;
    // restarted when a scroll gives way.
    double pairTravel_ = 0;
    // Reference spread, like pairAngle_ for the angle; both follow the fingers during plain
    // scrolling and stay put while a pinch or turn may be building up.
    double pairSpread_ = 0;
    double pairAngle_ = 0;
    double pairBegan_ = 0;
    // Centre from which swipe distances and the first scroll amount are measured.
    Point pairOrigin_;
    bool pairTapEligible_ = true;
    bool gestured_ = false;
    double spreadOrigin_ = 0;
    double lastTap_ = -10;
    Point origin_;
    double reach_ = 0;
    Point sent_;
    std::optional<double> pendingSecondary_;
};

std::string_view toString(Trackpad::TwoFingerMode mode);
std::string_view toString(Trackpad::ThreeFingerMode mode);
std::string_view toString(Trackpad::DragReleaseMode mode);
std::optional<Trackpad::TwoFingerMode> twoFingerModeFromString(std::string_view text);
std::optional<Trackpad::ThreeFingerMode> threeFingerModeFromString(std::string_view text);
std::optional<Trackpad::DragReleaseMode> dragReleaseModeFromString(std::string_view text);

}  // namespace kavri
