// Two-finger recognition of the virtual trackpad: swipes, scrolling, pinch and rotation.
#include "KavriMac/device/trackpad/trackpad.hpp"

#include "KavriMac/device/trackpad/trackpad_controls.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavri {

namespace {

double wrap(double angle) {
    while (angle > std::numbers::pi) angle -= 2 * std::numbers::pi;
    while (angle < -std::numbers::pi) angle += 2 * std::numbers::pi;
    return angle;
}

}  // namespace

std::vector<Control> Trackpad::endPair(std::uint16_t phase) {
    Controls out;
    switch (pair_) {
    case PairMode::combined:
        // A combined pair opened two gestures, so each needs its own closing phase.
        out.push_back(Control::gesture(Control::Gesture::magnify, 0, phase));
        out.push_back(Control::gesture(Control::Gesture::rotate, 0, phase));
        break;
    case PairMode::rotate: out.push_back(Control::gesture(Control::Gesture::rotate, 0, phase)); break;
    case PairMode::magnify: out.push_back(Control::gesture(Control::Gesture::magnify, 0, phase)); break;
    case PairMode::undecided:
    case PairMode::scroll: break;
    }
    // Resetting the mode makes a second call return nothing, so no gesture is closed twice.
    pair_ = PairMode::undecided;
    return out;
}

// While a swipe is undecided nothing went out for the fingers' motion; it goes out as a scroll
// when the contact changes first.
std::vector<Control> Trackpad::finishBufferedPair(const std::vector<Finger>& previous) {
    Controls out;
    if ((pageCandidate_ || edgeCandidate_) && previous.size() == 2 && !scrolling_) {
        Point c = center(previous);
        double dx = c.x - pairOrigin_.x;
        double dy = c.y - pairOrigin_.y;
        // Motion under 4 points is dropped, which leaves the pair eligible as a tap.
        if (std::hypot(dx, dy) >= 4) {
            double g = scrollGain(scrollSensitivity);
            // One began event carries the whole withheld displacement: a centre moved from x 100
            // to 110 sends 10 times the gain.
            out.push_back(Control::scroll(dx * g, dy * g, trackpad::began));
            pairTapEligible_ = false;
            gestured_ = scrolling_ = true;
        }
    }
    pageCandidate_ = edgeCandidate_ = false;
    return out;
}

void Trackpad::magnifyUpdate(double spread, double reference, Controls& out) const {
    // A NaN would pass through the clamp and spoil the amount, so non-finite settings fall back to
    // 1.
    double exponent = std::isfinite(magnificationSensitivity) ? std::clamp(magnificationSensitivity, 0.5, 3.0) : 1.0;
    // The floor of 1 avoids dividing by zero when the fingers meet. With exponent 1, going from
    // 100 to 110 gives 0.1; with exponent 2 it gives 0.21. Successive increments multiply up to
    // the total ratio.
    double amount = std::min(std::pow(std::max(spread, 1.0) / std::max(reference, 1.0), exponent) - 1, 8192.0);
    out.push_back(Control::gesture(Control::Gesture::magnify, amount, trackpad::changed));
}

void Trackpad::rotationUpdate(double angle, double reference, Controls& out) const {
    // Converts radians to degrees and flips the sign, so a difference of pi/2 is sent as -90.
    out.push_back(Control::gesture(Control::Gesture::rotate, wrap(angle - reference) * (-180 / std::numbers::pi),
                                   trackpad::changed));
}

void Trackpad::scrollEmission(Point centroid, Point delta, bool rebaseline, double spread, double angle,
                              Controls& out) {
    double g = scrollGain(scrollSensitivity);
    // The first event covers everything since pairOrigin_, including motion held back by the
    // thresholds or a swipe candidate; later ones carry only the latest delta.
    if (!scrolling_) {
        out.push_back(
            Control::scroll((centroid.x - pairOrigin_.x) * g, (centroid.y - pairOrigin_.y) * g, trackpad::began));
    } else {
        out.push_back(Control::scroll(delta.x * g, delta.y * g, trackpad::changed));
    }
    scrolling_ = true;
    // Moving the references along keeps slow drift during a scroll from adding up to a pinch or
    // turn.
    if (rebaseline) {
        pairSpread_ = spread;
        pairAngle_ = angle;
    }
}

void Trackpad::beginMagnify(double rotationArc, double spread, double angle, Controls& out) {
    pair_ = PairMode::magnify;
    gestured_ = true;
    out.push_back(Control::gesture(Control::Gesture::magnify, 0, trackpad::began));
    // Rotation joins at once if its arc clearly exceeds the travel: with 6 points of travel it
    // must be over 7.5. Its began goes out before any changed event for it.
    if (rotationArc >= 4 && 1.25 * pairTravel_ < rotationArc) {
        pair_ = PairMode::combined;
        out.push_back(Control::gesture(Control::Gesture::rotate, 0, trackpad::began));
    }
    // Measuring from the stored spread reports the change that was used up in reaching the
    // threshold.
    magnifyUpdate(spread, pairSpread_, out);
    if (pair_ == PairMode::combined) rotationUpdate(angle, pairAngle_, out);
}

void Trackpad::beginRotation(double spreadChange, double spread, double angle, Controls& out) {
    pair_ = PairMode::rotate;
    gestured_ = true;
    out.push_back(Control::gesture(Control::Gesture::rotate, 0, trackpad::began));
    if (spreadChange >= 4 && 1.25 * pairTravel_ < spreadChange) {
        pair_ = PairMode::combined;
        out.push_back(Control::gesture(Control::Gesture::magnify, 0, trackpad::began));
        magnifyUpdate(spread, pairSpread_, out);
    }
    rotationUpdate(angle, pairAngle_, out);
}

void Trackpad::pairRecognition(const std::vector<Finger>& previous, const std::vector<Finger>& current, Point delta,
                               double step, Controls& out) {
    double s = spread(current);
    double a = angle(current);
    Point c = center(current);
    pairTravel_ += step;
    double spreadChange = std::abs(s - pairSpread_);
    // Expresses the turn as an arc in points, with half the reference spread as radius, so it
    // compares directly with spreadChange: a spread of 200 turned by 0.1 radians gives 10.
    double rotationArc = pairSpread_ * std::abs(wrap(a - pairAngle_)) / 2;
    if (std::max(spreadChange, rotationArc) >= pairSlop) pairTapEligible_ = false;

    if (edgeCandidate_) {
        double left = pairOrigin_.x - c.x;
        double drift = std::abs(c.y - pairOrigin_.y);
        // The swipe stays possible while the motion is nearly level, not rightward by more than 4
        // points, and free of pinch or turn. Until it reaches 40 points, returning here keeps the
        // motion from scrolling.
        if (drift <= 12 && left >= -4 && spreadChange < 4 && rotationArc < 4) {
            if (left >= 40 && 1.25 * drift < left) {
                navigation_ = gestured_ = true;
                edgeCandidate_ = pairTapEligible_ = false;
                if (systemActions) out.push_back(Control::systemAction(Control::SystemAction::notificationCenter));
            }
            return;
        }
        // Failing the swipe falls through in the same call, so this update can already scroll or
        // start a gesture.
        edgeCandidate_ = false;
    }
    if (pageCandidate_) {
        double dx = c.x - pairOrigin_.x;
        double dy = c.y - pairOrigin_.y;
        // Under 4 points of vertical motion the direction is not judged yet; beyond that,
        // horizontal travel must dominate.
        if (spreadChange < 4 && rotationArc < 4 && (std::abs(dy) < 4 || std::abs(dx) > std::abs(dy))) {
            if (std::abs(dx) >= 40 && 1.25 * std::abs(dy) < std::abs(dx)) {
                navigation_ = gestured_ = true;
                pageCandidate_ = pairTapEligible_ = false;
                // Key 55 is held around the second key, which is 33 for rightward travel and 30
                // for leftward.
                for (auto& control : trackpad::chord(55, dx > 0 ? 33 : 30)) out.push_back(std::move(control));
            }
            return;
        }
        pageCandidate_ = false;
    }

    auto scrollDecision = [&] {
        // A scroll already begun by finishBufferedPair continues without having to pass the
        // 4-point threshold again.
        if (pairTravel_ < 4 && !scrolling_) return;
        pair_ = PairMode::scroll;
        scrollEmission(c, delta, true, s, a, out);
    };
    auto leaveScroll = [&] {
        // The scroll is cancelled before the gesture begins, so the two are not open together.
        // Clearing the travel keeps the scrolled distance from outweighing the new gesture in the
        // 1.25 tests.
        out.push_back(Control::scroll(0, 0, trackpad::cancelled));
        scrolling_ = false;
        pairTravel_ = 0;
    };

    switch (pair_) {
    case PairMode::undecided:
        // With 2 points of travel a spread change of 12 is a pinch, since 2.5 < 12; with 10 points
        // it is not, since 12.5 exceeds 12.
        if (gestures && spreadChange >= 10 && 1.25 * pairTravel_ < spreadChange) {
            beginMagnify(rotationArc, s, a, out);
        } else if (gestures && rotationArc >= 10 && 1.25 * pairTravel_ < rotationArc) {
            beginRotation(spreadChange, s, a, out);
        } else {
            scrollDecision();
        }
        break;
    case PairMode::scroll: {
        if (!gestures) {
            scrollEmission(c, delta, true, s, a, out);
            break;
        }
        double previousSpread = spread(previous);
        double ds = s - previousSpread;
        double arcStep = previousSpread * std::abs(wrap(a - angle(previous))) / 2;
        // Within a scroll the latest step alone is judged: if the step is 2 points, the spread or
        // arc must change by more than 2.5 to look like a gesture.
        double limit = 1.25 * step;
        if (ds != 0 && std::abs(ds) > limit) {
            if (spreadChange >= 4) {
                leaveScroll();
                beginMagnify(rotationArc, s, a, out);
            } else if (rotationArc >= 4 && arcStep > limit) {
                leaveScroll();
                beginRotation(spreadChange, s, a, out);
            } else {
                // The references stay fixed here, so small pinching steps add up: three of 1.5
                // points make 4.5 and pass the 4-point test.
                scrollEmission(c, delta, false, s, a, out);
            }
        } else if (arcStep > 0 && arcStep > limit) {
            if (rotationArc >= 4) {
                leaveScroll();
                beginRotation(spreadChange, s, a, out);
            } else {
                scrollEmission(c, delta, false, s, a, out);
            }
        } else {
            // Travel dominates this step, so earlier spread and angle changes are forgotten.
            scrollEmission(c, delta, true, s, a, out);
        }
        break;
    }
    case PairMode::magnify:
        if (rotationArc >= 4 && 1.25 * pairTravel_ < rotationArc) {
            pair_ = PairMode::combined;
            out.push_back(Control::gesture(Control::Gesture::rotate, 0, trackpad::began));
            // Magnification was already reported up to the previous touches and gets only the
            // increment, while the new rotation is measured from the pair's stored angle.
            magnifyUpdate(s, spread(previous), out);
            rotationUpdate(a, pairAngle_, out);
        } else {
            magnifyUpdate(s, spread(previous), out);
        }
        break;
    case PairMode::rotate:
        if (spreadChange >= 4 && 1.25 * pairTravel_ < spreadChange) {
            pair_ = PairMode::combined;
            out.push_back(Control::gesture(Control::Gesture::magnify, 0, trackpad::began));
            // Here the roles swap: the new magnification catches up from the stored spread and
            // rotation continues by increment.
            magnifyUpdate(s, pairSpread_, out);
            rotationUpdate(a, angle(previous), out);
        } else {
            rotationUpdate(a, angle(previous), out);
        }
        break;
    case PairMode::combined:
        // Both gestures are already open, so each receives only the change since the previous
        // touches.
        magnifyUpdate(s, spread(previous), out);
        rotationUpdate(a, angle(previous), out);
        break;
    }
}

}  // namespace kavri
