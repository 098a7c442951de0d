/*
 * Connects the style machines to the clock and to QML. An event such as a press goes to the
 * machine with the current time, then changed takes one step at once and wakes the clock if the
 * machine is still busy. The clock then repeats step until it returns false. Reduce-motion changes
 * take the same path, through reduceMotionChangedTo and then changed.
 */
#include "KavriMac/application/qt/motion_items.hpp"

namespace kavri {

MotionItem::~MotionItem() {
    // The clock holds plain pointers, so an item must leave its list before it dies. clock_ is
    // null if the clock went first.
    if (clock_) clock_->detach(this);
}

void MotionItem::setClock(MotionClock* clock) {
    if (clock == clock_) return;
    if (clock_) {
        clock_->detach(this);
        // Drops the reduce-motion connection, or the old clock would go on changing this item.
        disconnect(clock_, nullptr, this, nullptr);
    }
    clock_ = clock;
    if (clock_) {
        clock_->attach(this);
        connect(clock_, &MotionClock::reduceMotionChanged, this, [this] {
            reduceMotionChangedTo(reduceMotion(), now());
            changed();
        });
        // The signal reports later changes only, so the new clock's present setting is passed on
        // here.
        reduceMotionChangedTo(reduceMotion(), now());
        if (complete_) changed();
    }
    emit clockChanged();
}

void MotionItem::componentComplete() {
    complete_ = true;
    completed();
    changed();
}

double MotionItem::now() const { return clock_ ? clock_->now() : 0; }

bool MotionItem::reduceMotion() const { return clock_ && clock_->reduceMotion(); }

void MotionItem::changed() {
    // The step comes first, so the pose is brought up to date even without a clock.
    if (step(now()) && clock_) clock_->wake();
}

void BounceMotionItem::setPressed(bool pressed) {
    if (pressed == pressed_) return;
    pressed_ = pressed;
    machine_.setPressed(pressed, now());
    emit pressedChanged();
    changed();
}

void BounceMotionItem::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    machine_.setHovering(hovered, now());
    emit hoveredChanged();
    changed();
}

void BounceMotionItem::reduceMotionChangedTo(bool on, double now) { machine_.setReduceMotion(on, now); }

void BounceMotionItem::completed() { machine_.setReduceMotion(reduceMotion(), now()); }

bool BounceMotionItem::step(double now) {
    machine_.advance(now);
    const auto pose = machine_.pose(now);
    // Announced only when the pose differs, which spares QML bindings needless work on idle ticks.
    if (!(pose == pose_)) {
        pose_ = pose;
        emit poseChanged();
    }
    return machine_.busy(now);
}

void ToggleKnobItem::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    // Before the track is on screen the value only sets where it appears.
    if (complete_) machine_.setOn(on, now());
    emit onChanged();
    if (complete_) changed();
}

void ToggleKnobItem::completed() {
    machine_.setReduceMotion(reduceMotion(), now());
    // Places the knob for the value set during loading, which setOn did not pass to the machine.
    machine_.appear(on_);
}

void ToggleKnobItem::reduceMotionChangedTo(bool on, double now) { machine_.setReduceMotion(on, now); }

bool ToggleKnobItem::step(double now) {
    machine_.advance(now);
    offset_ = machine_.knobOffset(now);
    scale_ = machine_.knobScale(now);
    emit poseChanged();
    return machine_.busy(now);
}

void PopInItem::setDelay(double delay) {
    if (delay == delay_) return;
    delay_ = delay;
    // A fresh machine replaces the old one, so the state of an earlier appear or removed is
    // dropped.
    machine_ = KavriPopIn(delay, reduceMotion());
    emit delayChanged();
}

void PopInItem::appear() {
    machine_.appear(now());
    changed();
}

void PopInItem::removed() {
    machine_.removed(now());
    changed();
}

void PopInItem::reduceMotionChangedTo(bool on, double) { machine_.setReduceMotion(on); }

bool PopInItem::step(double now) {
    machine_.advance(now);
    scale_ = machine_.scale(now);
    opacity_ = machine_.opacity(now);
    emit poseChanged();
    return machine_.busy(now);
}

}  // namespace kavri
