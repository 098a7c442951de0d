/*
 * Turns frames of finger positions into pointer moves, clicks, drags, scrolls, gestures and key
 * strokes. Each frame goes through `update` to `step`, which sets resting fingers aside and then
 * calls `lift` when no finger is left, `membershipChange` when the set of fingers differs from the
 * last frame, or `movement` when it is the same. A held button or a two-finger tap can outlast its
 * contact, so the owner has to call `flush` when `nextFlushDelay` says it is due. In the shared
 * state, `held_` without `pressed_` is an armed drag whose button is not down yet.
 */
#include "KavriMac/device/trackpad/trackpad.hpp"

#include "KavriMac/device/trackpad/trackpad_controls.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavri {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

bool contains(const std::vector<Finger>& list, int id) {
    return std::any_of(list.begin(), list.end(), [id](const Finger& f) { return f.id == id; });
}

// The result points into `list`, so it must not be used after that list changes or ends.
const Finger* find(const std::vector<Finger>& list, std::optional<int> id) {
    if (!id) return nullptr;
    auto found = std::find_if(list.begin(), list.end(), [id](const Finger& f) { return f.id == *id; });
    return found == list.end() ? nullptr : &*found;
}

std::vector<int> ids(const std::vector<Finger>& list) {
    std::vector<int> result;
    for (const auto& finger : list) result.push_back(finger.id);
    return result;
}

void append(std::vector<Control>& out, std::vector<Control> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

double PointerAcceleration::factor(double distance, double interval) {
    if (!std::isfinite(distance) || distance < 0 || !std::isfinite(interval)) return 1;
    // The clamp keeps frames that come too close together, or a clock that steps back, from giving
    // huge speeds. The factor runs from 0.45 at rest towards 2: a distance of 10 in 0.01 s is 1000
    // per second and gives about 1.43.
    double clamped = interval < 1.0 / 240 ? 1.0 / 240 : std::min(interval, 0.05);
    return (1 - std::exp(-(distance / clamped) / 1000)) * 1.55 + 0.45;
}

double Trackpad::scrollGain(double sensitivity) {
    return std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.5, 6.0) : 1.5;
}

// A sensitivity that is not a number would make every motion invalid: the default gain stands in.
double Trackpad::gain() const { return std::isfinite(sensitivity) ? sensitivity : defaultSensitivity; }

Trackpad::Point Trackpad::center(const std::vector<Finger>& fingers) {
    if (fingers.empty()) return {};
    Point sum;
    for (const auto& finger : fingers) {
        sum.x += finger.x;
        sum.y += finger.y;
    }
    auto count = static_cast<double>(fingers.size());
    return {sum.x / count, sum.y / count};
}

double Trackpad::spread(const std::vector<Finger>& fingers) {
    if (fingers.size() != 2) return 0;
    return std::hypot(fingers[1].x - fingers[0].x, fingers[1].y - fingers[0].y);
}

double Trackpad::angle(const std::vector<Finger>& fingers) {
    if (fingers.size() != 2) return 0;
    // The line runs from the lower identifier to the higher, so a change of list order cannot turn
    // the angle by half a circle.
    const auto& first = fingers[0].id < fingers[1].id ? fingers[0] : fingers[1];
    const auto& second = fingers[0].id < fingers[1].id ? fingers[1] : fingers[0];
    return std::atan2(second.y - first.y, second.x - first.x);
}

// The mean distance of the fingers from their centre: four fingers on the corners of a 60 by 80
// rectangle give 50.
double Trackpad::radius(const std::vector<Finger>& fingers) {
    if (fingers.empty()) return 0;
    Point c = center(fingers);
    double sum = 0;
    for (const auto& finger : fingers) sum += std::hypot(finger.x - c.x, finger.y - c.y);
    return sum / static_cast<double>(fingers.size());
}

// Distance from where the finger stood at the last rebase in `armedAt_`, in a straight line. A
// finger missing from either list counts as not moved.
double Trackpad::travel(std::optional<int> id, const std::vector<Finger>& list) const {
    const Finger* from = find(armedAt_, id);
    const Finger* to = find(list, id);
    if (from == nullptr || to == nullptr) return 0;
    return std::hypot(to->x - from->x, to->y - from->y);
}

Control Trackpad::move(double dx, double dy, double time) {
    double factor = gain();
    // The first move of a contact has no earlier one, so its interval runs from the start of the
    // contact.
    if (acceleration) factor *= PointerAcceleration::factor(std::hypot(dx, dy), time - lastMoveTime_.value_or(began_));
    lastMoveTime_ = time;
    // The sum is kept after scaling, so `lift` can take back exactly what was sent.
    sent_.x += dx * factor;
    sent_.y += dy * factor;
    return Control::move(dx * factor, dy * factor);
}

std::vector<Control> Trackpad::update(const std::vector<Finger>& fingers, double time) {
    // A two-finger tap may be waiting to see whether a second one follows. When this frame brings
    // other real input, the waiting click must go out before it. If `step` itself used, replaced
    // or dropped the tap, the output is already in order.
    std::optional<double> pendingBefore = pendingSecondary_;
    Controls out = step(fingers, time);
    if (!pendingBefore || pendingSecondary_ != pendingBefore) return out;
    bool meaningful = std::any_of(out.begin(), out.end(), [this](const Control& control) {
        switch (control.kind) {
        case Control::Kind::button:
        case Control::Kind::scroll:
        case Control::Kind::key:
        case Control::Kind::gesture:
        case Control::Kind::systemAction: return true;
        // Small pointer drift is no reason to give up waiting for the second tap, so moves count
        // from a travel of 7 or once three fingers have been down.
        case Control::Kind::move: return distance_ >= 7 || peak_ >= 3;
        default: return false;
        }
    });
    if (!meaningful) return out;
    Controls result = flush(infinity);
    append(result, std::move(out));
    return result;
}

// Fingers that are lifting get one more frame at their final position, and a second frame without
// them then handles the lift. Those that are unknown here are ignored. An identifier must not be
// in both lists, since `step` takes a duplicate for broken input and cancels.
std::vector<Control> Trackpad::update(const std::vector<Finger>& fingers, const std::vector<Finger>& ending,
                                      double time) {
    std::vector<Finger> known;
    for (const auto& finger : ending) {
        if (contains(fingers_, finger.id) || resting_.count(finger.id) != 0) known.push_back(finger);
    }
    if (known.empty()) return update(fingers, time);
    // For a lone finger a final shift under 10 is left out, so the roll of a lifting fingertip
    // does not spoil a tap or nudge the pointer.
    if (peak_ == 1 && known.size() == 1 && fingers_.size() == 1 && fingers_[0].id == known[0].id &&
        std::hypot(known[0].x - fingers_[0].x, known[0].y - fingers_[0].y) < 10) {
        return update(fingers, time);
    }
    std::vector<Finger> withEnding = fingers;
    withEnding.insert(withEnding.end(), known.begin(), known.end());
    Controls out = update(withEnding, time);
    append(out, update(fingers, time));
    return out;
}

std::vector<Control> Trackpad::step(std::vector<Finger> fingers, double time) {
    std::set<int> seen;
    for (const auto& finger : fingers) {
        if (!std::isfinite(finger.x) || !std::isfinite(finger.y) || !seen.insert(finger.id).second) {
            return cancel(true);
        }
    }
    Controls out;
    // An overdue release goes out before the new touches are looked at, or they would resume a
    // drag whose time is up. A locked drag has an infinite deadline and does not expire here.
    if (dragDeadline_ && std::isfinite(*dragDeadline_) && *dragDeadline_ <= time) {
        dragDeadline_.reset();
        resumingDrag_ = false;
        held_ = pressed_ = false;
        out.push_back(Control::button(0, false));
    }

    if (!contactActive_ && !fingers.empty()) {
        // The modes are copied at the first touch, so a setting changed in mid-contact does not
        // switch the meaning of a gesture already under way.
        contactThreeFingerMode_ = threeFingerMode;
        contactDragReleaseMode_ = dragReleaseMode;
        contactSystemActions_ = systemActions;
        contactTwoFingerMode_ = twoFingerMode;
        contactActive_ = true;
        if (dragDeadline_) {
            dragDeadline_.reset();
            // The button is still down from the last contact. One finger, or three in drag mode,
            // carries that drag on; any other number lets go first.
            if (fingers.size() == 1 || (fingers.size() == 3 && contactThreeFingerMode_ == ThreeFingerMode::drag)) {
                resumingDrag_ = true;
            } else {
                out.push_back(Control::button(0, false));
                held_ = pressed_ = false;
                resumingDrag_ = false;
            }
        }
    } else if (fingers.empty()) {
        contactActive_ = false;
    }

    std::erase_if(resting_, [&](int id) { return !contains(fingers, id); });
    std::vector<Finger> active;
    for (const auto& finger : fingers) {
        if (resting_.count(finger.id) == 0) active.push_back(finger);
    }

    double startTime = time;
    std::vector<Finger> previous = fingers_;
    // An armed finger joined by two more is taken for a resting one. It is set aside until it
    // lifts, and the other two start afresh as a pair, dated from `pairBegan_` if two fingers were
    // already down. Clearing `previous` is what triggers the fresh start below.
    if (active.size() == 3 && armedID_ && contains(active, *armedID_) && !pressed_ && !scrolling_ && !gestured_) {
        startTime = previous.size() == 2 ? pairBegan_ : time;
        resting_.insert(*armedID_);
        std::erase_if(active, [this](const Finger& f) { return f.id == *armedID_; });
        armedID_.reset();
        held_ = false;
        lastTap_ = -10;
        previous.clear();
    }

    // Resting fingers are left out for one or two active fingers or a running scroll or gesture,
    // but counted again when three or more are active. Sorting by identifier lets the comparison
    // with the last frame ignore the order of arrival.
    std::vector<Finger> current = (active.size() <= 2 || scrolling_ || gestured_) ? active : fingers;
    std::stable_sort(current.begin(), current.end(), [](const Finger& a, const Finger& b) { return a.id < b.id; });

    if (previous.empty() && !current.empty()) {
        began_ = startTime;
        peak_ = static_cast<int>(current.size());
        distance_ = 0;
        pointerMoving_ = navigation_ = scrolling_ = false;
        sent_ = {};
        reach_ = 0;
        pairTapEligible_ = true;
        gestured_ = false;
        anchor_ = moving_ = current[0].id;
        origin_ = center(current);
        lastMoveTime_.reset();
        // A touch within 0.26 s of a tap arms a drag. The button stays up until the finger has
        // moved, so a second tap can still become a click.
        if (tapDragging && current.size() == 1 && time - lastTap_ < 0.26) {
            held_ = true;
            pressed_ = false;
            armedID_ = current[0].id;
        }
    }

    if (current.empty()) {
        lift(previous, time, out);
    } else {
        peak_ = std::max(peak_, static_cast<int>(current.size()));
        if (ids(current) != ids(previous)) {
            membershipChange(previous, current, time, out);
        } else {
            movement(previous, current, time, out);
        }
    }
    fingers_ = std::move(current);
    return out;
}

void Trackpad::lift(const std::vector<Finger>& previous, double time, Controls& out) {
    append(out, finishBufferedPair(previous));
    if (previous.empty()) return;
    // Remembered now, because ending the pair may change `scrolling_` and a scroll must not be
    // read as a tap afterwards.
    bool wasScrolling = scrolling_;
    if (scrolling_) out.push_back(Control::scroll(0, 0, trackpad::ended));
    append(out, endPair(trackpad::ended));

    if (held_) {
        // The armed finger never moved far enough to drag, so this is the second tap of a double
        // tap.
        if (!pressed_) {
            append(out, trackpad::click(0));
            // Apart from immediate mode, a quick still touch on a resumed drag drops it; that is
            // how a locked drag is let go by touch. Otherwise the button stays down until the
            // deadline, which is infinite in locked mode.
            held_ = false;
        } else if (contactDragReleaseMode_ == DragReleaseMode::immediate ||
                   (resumingDrag_ && distance_ < 2 && time - began_ < tapWindow)) {
            out.push_back(Control::button(0, false));
            held_ = pressed_ = false;
        } else {
            dragDeadline_ = contactDragReleaseMode_ == DragReleaseMode::locked ? infinity : time + dragRecontactWindow;
        }
    } else if (!wasScrolling && !gestured_) {
        if (time - began_ < 0.3 && distance_ < 7 && peak_ == 3) {
            append(out, trackpad::keyStrokes({59, 55, 2}));
        } else if (time - began_ < tapWindow) {
            if (peak_ == 1 && reach_ < tapSlop) {
                // The drift sent during the tap is undone first, so the click lands where the
                // pointer stood at touch-down: after moves adding up to (3, -1), a move of (-3, 1)
                // goes out.
                if (sent_.x != 0 || sent_.y != 0) {
                    out.push_back(Control::move(-sent_.x, -sent_.y));
                    sent_ = {};
                }
                append(out, trackpad::click(0));
                lastTap_ = time;
            } else if (peak_ == 2 && distance_ < 7 && pairTapEligible_) {
                // Without gestures the secondary click goes out at once. With them it waits for
                // `smartZoomWindow`: a second tap in that time turns both into one smart magnify,
                // while a later one first sends the old click and then waits itself.
                if (!gestures) {
                    append(out, trackpad::click(1));
                } else if (!pendingSecondary_ || time - *pendingSecondary_ >= smartZoomWindow) {
                    append(out, flush(infinity));
                    pendingSecondary_ = time;
                } else {
                    pendingSecondary_.reset();
                    out.push_back(Control::gesture(Control::Gesture::smartMagnify, 0, 0));
                }
                lastTap_ = -10;
            }
        }
    }

    // Anything beyond a short tap wipes the tap time, so the next touch cannot arm a drag. The
    // value -10 puts the last tap far in the past.
    if ((peak_ == 1 && reach_ >= tapSlop) || (peak_ != 1 && distance_ >= 7) || held_ || scrolling_ || gestured_) {
        lastTap_ = -10;
    }
    // While a deadline runs, the button is still down between contacts and both flags must say so.
    if (!dragDeadline_) held_ = pressed_ = false;
    resumingDrag_ = edgeCandidate_ = pageCandidate_ = scrolling_ = false;
    anchor_.reset();
    moving_.reset();
    armedID_.reset();
    pair_ = PairMode::undecided;
}

void Trackpad::membershipChange(const std::vector<Finger>& previous, const std::vector<Finger>& current, double time,
                                Controls& out) {
    append(out, finishBufferedPair(previous));
    if (held_ && !pressed_ && armedID_ && !contains(current, *armedID_)) {
        held_ = false;
        armedID_.reset();
        lastTap_ = -10;
    }
    moving_ = current[0].id;
    // With a drag held, a finger other than the anchor leads, so one finger can stay put while the
    // other steers.
    if (held_ && anchor_) {
        auto other = std::find_if(current.begin(), current.end(), [this](const Finger& f) { return f.id != *anchor_; });
        if (other != current.end()) moving_ = other->id;
    }
    append(out, endPair(trackpad::ended));
    // A joining or leaving finger shifts the centre without any motion: fingers at 0 and 100 have
    // their centre at 50. Travel is therefore measured afresh from the new set.
    rebaseTravel_ = 0;
    armedAt_ = current;
    lastMoveTime_ = time;

    if (current.size() == 2) {
        pairTravel_ = 0;
        pairSpread_ = spread(current);
        pairAngle_ = angle(current);
        pairOrigin_ = center(current);
        pairBegan_ = time;
        // Both fingers must lie in the 28 units along the right edge; on a surface 400 wide that
        // is x from 372 to 400.
        bool atEdge = std::isfinite(surfaceWidth) && surfaceWidth >= 96 &&
                      std::all_of(current.begin(), current.end(), [this](const Finger& f) {
                          return f.x >= surfaceWidth - 28 && f.x <= surfaceWidth;
                      });
        // The pair must also land early and nearly still, so fingers that drift to the edge during
        // other motion do not qualify.
        edgeCandidate_ = contactSystemActions_ && systemActions && !held_ && !scrolling_ && !gestured_ &&
                         !navigation_ && !pointerMoving_ && distance_ < 2 && time - began_ <= 0.2 && peak_ < 3 &&
                         atEdge;
        pageCandidate_ = peak_ < 3 && contactTwoFingerMode_ == TwoFingerMode::pages && !held_ && !scrolling_ &&
                         !gestured_ && !navigation_;
        return;
    }
    edgeCandidate_ = pageCandidate_ = false;
    Point now = center(current);
    if (current.size() == 3 && contactThreeFingerMode_ == ThreeFingerMode::spaces) {
        // When one three-finger set replaces another, the origin moves with the jump of the centre
        // and the progress is kept. With origin 100 and the centre going from 130 to 150, the
        // origin becomes 120 and the displacement stays 30.
        if (previous.size() == 3) {
            Point before = center(previous);
            origin_.x += now.x - before.x;
            origin_.y += now.y - before.y;
        } else {
            origin_ = now;
        }
    }
    if (current.size() >= 4) {
        if (previous.size() < 4) {
            origin_ = now;
            spreadOrigin_ = radius(current);
        } else {
            Point before = center(previous);
            origin_.x += now.x - before.x;
            origin_.y += now.y - before.y;
            // The spread baseline shifts by the jump in radius for the same reason, or an extra
            // finger would look like a pinch or a spread.
            spreadOrigin_ += radius(current) - radius(previous);
        }
    }
}

void Trackpad::endArmedDrag(Controls& out) {
    if (pressed_) out.push_back(Control::button(0, false));
    held_ = pressed_ = false;
    armedID_.reset();
}

void Trackpad::navigationChord(Point d, Controls& out) {
    std::uint16_t arrow = 0;
    // The longer axis decides, and a tie goes to the vertical one. A displacement of (60, -20)
    // picks 123, one of (20, -60) picks 126.
    if (std::abs(d.x) > std::abs(d.y)) {
        arrow = d.x > 0 ? 123 : 124;
    } else {
        arrow = d.y < 0 ? 126 : 125;
    }
    append(out, trackpad::chord(59, arrow));
}

void Trackpad::movement(const std::vector<Finger>& previous, const std::vector<Finger>& current, double time,
                        Controls& out) {
    Point now = center(current);
    Point before = center(previous);
    Point delta{now.x - before.x, now.y - before.y};
    double step = std::hypot(delta.x, delta.y);
    // `distance_` adds up the whole path, while `reach_` keeps the farthest point from the start.
    // Ten steps of 1 back and forth give a distance of 10 but a reach of 1, so a trembling finger
    // can still tap.
    distance_ += step;
    rebaseTravel_ += step;
    if (peak_ == 1) reach_ = std::max(reach_, std::hypot(now.x - origin_.x, now.y - origin_.y));

    std::size_t count = current.size();
    if (count >= 4 && !scrolling_ && !gestured_) {
        endArmedDrag(out);
        // `navigation_` stays set until a fresh start in `step`, so one contact triggers one such
        // action however far it goes on.
        if (navigation_) return;
        Point d{now.x - origin_.x, now.y - origin_.y};
        double dr = radius(current) - spreadOrigin_;
        // The fingers must close in clearly more than they travel: at a change of -40 the centre
        // may have moved less than 32. Pinch and spread are tested before the swipe, which looks
        // at travel alone.
        if (dr < -30 && 1.25 * std::hypot(d.x, d.y) < -dr) {
            navigation_ = gestured_ = true;
            // The action has to be enabled both at the first touch and now. The pinch is used up
            // either way, so it cannot turn into a swipe later.
            if (contactSystemActions_ && systemActions) {
                out.push_back(Control::systemAction(Control::SystemAction::apps));
            }
        } else if (dr > 45 && std::hypot(d.x, d.y) < dr) {
            navigation_ = gestured_ = true;
            append(out, trackpad::keyStrokes({103}));
        } else if (std::max(std::abs(d.x), std::abs(d.y)) > 50) {
            navigation_ = true;
            navigationChord(d, out);
        }
        return;
    }
    if (navigation_) return;
    if (count == 3) {
        if (contactThreeFingerMode_ == ThreeFingerMode::spaces && !scrolling_ && !gestured_) {
            endArmedDrag(out);
            Point d{now.x - origin_.x, now.y - origin_.y};
            if (std::max(std::abs(d.x), std::abs(d.y)) > 50) {
                navigation_ = gestured_ = true;
                navigationChord(d, out);
            }
        } else if (!held_ && !scrolling_ && !gestured_ && rebaseTravel_ > 5) {
            held_ = pressed_ = true;
            armedID_.reset();
            out.push_back(Control::button(0, true));
            out.push_back(move(delta.x, delta.y, time));
        } else if (pressed_) {
            out.push_back(move(delta.x, delta.y, time));
        }
        return;
    }
    // Three fingers seldom lift together. Those left over do nothing here, or the end of a swipe
    // would move the pointer or scroll.
    if (count <= 2 && contactThreeFingerMode_ == ThreeFingerMode::spaces && peak_ >= 3 && !scrolling_ && !gestured_) {
        return;
    }
    if (count == 2) {
        if (!held_) {
            pairRecognition(previous, current, delta, step, out);
        } else if (pressed_) {
            // An armed pair has one finger as anchor. If the anchor travels 3 the arming is
            // dropped and the next frame is read as a plain pair; if it holds still while the
            // other finger travels 6, the button goes down and that finger drags.
            pointerMotion(previous, current, time, out);
        } else if (travel(anchor_, current) >= 3) {
            held_ = false;
            lastTap_ = -10;
        } else if (moving_ && travel(moving_, current) >= 6) {
            const Finger* p = find(current, moving_);
            const Finger* q = find(previous, moving_);
            if (p != nullptr && q != nullptr) {
                pressed_ = true;
                armedID_.reset();
                out.push_back(Control::button(0, true));
                out.push_back(move(p->x - q->x, p->y - q->y, time));
            }
        }
        return;
    }
    if (count == 1 && !scrolling_ && !gestured_) {
        if (held_ && !pressed_) {
            const Finger& finger = current[0];
            // The button goes down before the move, so the drag begins where the pointer stands.
            if (travel(finger.id, current) >= 4) {
                pressed_ = true;
                armedID_.reset();
                out.push_back(Control::button(0, true));
                if (const Finger* q = find(previous, finger.id)) out.push_back(move(finger.x - q->x, finger.y - q->y, time));
            }
            return;
        }
        pointerMotion(previous, current, time, out);
        return;
    }
    if (count > 3 && held_) pointerMotion(previous, current, time, out);
}

void Trackpad::pointerMotion(const std::vector<Finger>& previous, const std::vector<Finger>& current, double time,
                             Controls& out) {
    std::optional<int> driving = moving_ ? moving_ : std::optional<int>(current[0].id);
    const Finger* p = find(current, driving);
    const Finger* q = find(previous, driving);
    if (p == nullptr || q == nullptr) return;
    // A lone finger sends nothing until its path reaches 2, which keeps taps still. The first move
    // then covers everything since the touch: after three steps of 0.8 in one direction it sends
    // 2.4.
    if (peak_ == 1 && !held_ && !pointerMoving_) {
        if (distance_ < 2) return;
        pointerMoving_ = true;
        out.push_back(move(p->x - origin_.x, p->y - origin_.y, time));
        return;
    }
    out.push_back(move(p->x - q->x, p->y - q->y, time));
}

// Sends whatever has come due by `time`. Passing infinity forces out a waiting click and a timed
// drag release, but not a locked drag, whose own deadline is infinite.
std::vector<Control> Trackpad::flush(double time) {
    Controls out;
    if (dragDeadline_ && std::isfinite(*dragDeadline_) && *dragDeadline_ <= time) {
        dragDeadline_.reset();
        resumingDrag_ = false;
        held_ = pressed_ = false;
        out.push_back(Control::button(0, false));
    }
    if (pendingSecondary_ && time - *pendingSecondary_ >= smartZoomWindow) {
        pendingSecondary_.reset();
        append(out, trackpad::click(1));
    }
    return out;
}

// Seconds until `flush` next has work: a sole deadline of 5.3 asked at 5.1 gives 0.2, and one
// already past gives 0. A locked drag needs no timer and gives no value.
std::optional<double> Trackpad::nextFlushDelay(double time) const {
    if (!std::isfinite(time)) return std::nullopt;
    std::optional<double> earliest;
    if (dragDeadline_ && std::isfinite(*dragDeadline_)) earliest = *dragDeadline_;
    if (pendingSecondary_) {
        double due = *pendingSecondary_ + smartZoomWindow;
        earliest = earliest ? std::min(*earliest, due) : due;
    }
    if (!earliest) return std::nullopt;
    return std::max(*earliest - time, 0.0);
}

std::vector<Control> Trackpad::hold(double time) {
    // A finger that has stayed put for `tapWindow` arms a drag without a tap before. Nothing is
    // sent yet: movement from here presses the button, and lifting without it makes `lift` send a
    // click. `armedAt_` is renewed so earlier drift does not count towards the press.
    if (tapDragging && fingers_.size() == 1 && resting_.empty() && peak_ == 1 && !held_ && !scrolling_ &&
        !gestured_ && !navigation_ && time - began_ >= tapWindow && distance_ < 7) {
        held_ = true;
        pressed_ = false;
        anchor_ = moving_ = armedID_ = fingers_[0].id;
        armedAt_ = fingers_;
    }
    return {};
}

// Clears state without sending anything, so callers must collect the ends and releases first. A
// waiting two-finger tap is left for them to flush or drop.
void Trackpad::forgetTouches() {
    fingers_.clear();
    pressed_ = scrolling_ = held_ = false;
    anchor_.reset();
    moving_.reset();
    armedID_.reset();
    resting_.clear();
    lastTap_ = -10;
    contactActive_ = false;
    dragDeadline_.reset();
    resumingDrag_ = edgeCandidate_ = pageCandidate_ = false;
}

std::vector<Control> Trackpad::interrupt() {
    // An interruption delivers a waiting tap instead of losing it. If this also releases a timed
    // drag, `held_` is cleared, so the check below does not release the button twice.
    Controls out = flush(infinity);
    append(out, endPair(trackpad::cancelled));
    if (scrolling_) out.push_back(Control::scroll(0, 0, trackpad::ended));
    if (held_ && pressed_) out.push_back(Control::button(0, false));
    forgetTouches();
    return out;
}

// Unlike `interrupt`, this drops a waiting tap. With `releasingAll`, one closing `releaseAll`
// takes the place of the separate scroll end and button release.
std::vector<Control> Trackpad::cancel(bool releasingAll) {
    Controls out = endPair(trackpad::cancelled);
    if (!releasingAll) {
        if (scrolling_) out.push_back(Control::scroll(0, 0, trackpad::cancelled));
        if (held_ && pressed_) out.push_back(Control::button(0, false));
    }
    forgetTouches();
    pendingSecondary_.reset();
    if (releasingAll) out.emplace_back(Control::Kind::releaseAll);
    return out;
}

std::string_view toString(Trackpad::TwoFingerMode mode) {
    return mode == Trackpad::TwoFingerMode::pages ? "pages" : "scrollAndZoom";
}

std::string_view toString(Trackpad::ThreeFingerMode mode) {
    return mode == Trackpad::ThreeFingerMode::spaces ? "spaces" : "drag";
}

std::string_view toString(Trackpad::DragReleaseMode mode) {
    switch (mode) {
    case Trackpad::DragReleaseMode::immediate: return "immediate";
    case Trackpad::DragReleaseMode::recontact: return "recontact";
    case Trackpad::DragReleaseMode::locked: return "locked";
    }
    // Reached just for a value outside the enumeration, for instance one made by a cast.
    return "immediate";
}

// The texts match those of `toString`, so a mode written by one is read back by the other. Case
// counts, and unknown text gives no value, which leaves the fallback to the caller.
std::optional<Trackpad::TwoFingerMode> twoFingerModeFromString(std::string_view text) {
    if (text == "scrollAndZoom") return Trackpad::TwoFingerMode::scrollAndZoom;
    if (text == "pages") return Trackpad::TwoFingerMode::pages;
    return std::nullopt;
}

std::optional<Trackpad::ThreeFingerMode> threeFingerModeFromString(std::string_view text) {
    if (text == "drag") return Trackpad::ThreeFingerMode::drag;
    if (text == "spaces") return Trackpad::ThreeFingerMode::spaces;
    return std::nullopt;
}

std::optional<Trackpad::DragReleaseMode> dragReleaseModeFromString(std::string_view text) {
    if (text == "immediate") return Trackpad::DragReleaseMode::immediate;
    if (text == "recontact") return Trackpad::DragReleaseMode::recontact;
    if (text == "locked") return Trackpad::DragReleaseMode::locked;
    return std::nullopt;
}

}  // namespace kavri
