/*
 * Keeps a local pointer position ahead of the host's reports. move() numbers a move, queues it and
 * applies it; receive() takes the reported position, drops the queued moves that report covers and
 * replays the rest. The position is kept in the host's cursor space and turned into fractions of
 * the frame for drawing. Until a first report is accepted, moves pass through unnumbered.
 */
#include "KavriMac/device/session/cursor_prediction.hpp"

#include <algorithm>
#include <cmath>

namespace kavri {

namespace {

// The area is centred on the axis: size 1000 and area 800 give an inset of 100 and a range of 100
// to 899. The max keeps upper from falling below inset, since std::clamp is undefined for reversed
// bounds.
double clampAxis(double value, double size, std::optional<double> area) {
    const double shown = std::min(area.value_or(size), size);
    const double inset = (size - shown) * 0.5;
    const double upper = std::max(size - 1 - inset, inset);
    return std::clamp(value, inset, upper);
}

// std::clamp would let NaN through, so it is turned into 0 first.
double unit(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0); }

}  // namespace

void CursorPrediction::clamp() {
    x_ = clampAxis(x_, width_, areaWidth_);
    y_ = clampAxis(y_, height_, areaHeight_);
}

Control CursorPrediction::move(const Control& control) {
    if (!visible_ || !canControl_ || control.kind != Control::Kind::move) return control;
    ++next_;
    pending_.push_back({next_, control.x, control.y});
    while (pending_.size() > maximumPending) pending_.pop_front();
    x_ += control.x;
    y_ += control.y;
    clamp();
    Control numbered = control;
    numbered.inputSequence = next_;
    return numbered;
}

void CursorPrediction::receive(const Control& control) {
    if (control.kind != Control::Kind::cursor || !control.cursorWidth || !control.cursorHeight || !control.inputSequence) {
        return;
    }
    const std::uint64_t applied = *control.inputSequence;
    if (applied < ack_) return;
    // Once a report has been accepted, one naming a move not yet issued is ignored. The first
    // report may name a higher number, and numbering then continues from it.
    if (applied > next_ && visible_) return;
    try {
        control.validate();
    } catch (const std::exception&) {
        return;
    }
    pointerHeight_ = control.pointerHeight.value_or(defaultPointerHeight);
    width_ = *control.cursorWidth;
    height_ = *control.cursorHeight;
    areaWidth_ = control.cursorAreaWidth;
    areaHeight_ = control.cursorAreaHeight;
    next_ = std::max(next_, applied);
    ack_ = applied;
    canControl_ = control.down;
    while (!pending_.empty() && pending_.front().id <= applied) pending_.pop_front();
    x_ = control.x;
    y_ = control.y;
    // Clamps after each move, as move() does. At width 100 without an area, x 95 with moves +10
    // and -10 goes to 99, then 89; clamping only the sum would give 95.
    for (const auto& move : pending_) {
        x_ += move.dx;
        y_ += move.dy;
        clamp();
    }
    visible_ = true;
}

CursorPrediction::Area CursorPrediction::displayArea() const {
    const double width = std::max(width_, 1.0);
    const double height = std::max(height_, 1.0);
    const double shownWidth = std::clamp(areaWidth_.value_or(width), 0.0, width);
    const double shownHeight = std::clamp(areaHeight_.value_or(height), 0.0, height);
    return {(width - shownWidth) * 0.5, (height - shownHeight) * 0.5, std::max(shownWidth, 1.0), std::max(shownHeight, 1.0)};
}

bool CursorPrediction::showsAreaOnly(double frameWidth, double frameHeight) const {
    if (!(frameWidth > 0 && frameHeight > 0)) return false;
    const double frameAspect = frameWidth / frameHeight;
    const double spaceAspect = std::max(width_, 1.0) / std::max(height_, 1.0);
    if (!std::isfinite(frameAspect) || !std::isfinite(spaceAspect) || !(spaceAspect > 0)) return false;
    return std::abs(frameAspect - spaceAspect) > 0.03;
}

CursorPrediction::Point CursorPrediction::normalizedPosition(double frameWidth, double frameHeight) const {
    Area space{0, 0, std::max(width_, 1.0), std::max(height_, 1.0)};
    if (showsAreaOnly(frameWidth, frameHeight)) space = displayArea();
    return {unit((x_ - space.x) / space.width), unit((y_ - space.y) / space.height)};
}

double CursorPrediction::pointerHeightFraction(double frameWidth, double frameHeight) const {
    const double height = showsAreaOnly(frameWidth, frameHeight) ? displayArea().height : std::max(height_, 1.0);
    return pointerHeight_ / height;
}

}  // namespace kavri
