/*
 * Offers the bounce, toggle and pop-in machines to QML as objects whose properties a view can bind
 * to. The base class owns the link to the clock and the QML loading steps; each subclass owns one
 * machine and translates its state into properties. Setters and invokable methods feed events in,
 * and step samples the machine into the values that the getters return. Properties that share
 * poseChanged are read again together after a step announces it.
 */
#pragma once

#include "KavriMac/application/qt/motion_clock.hpp"
#include "KavriMac/application/style/kavri_bounce_motion.hpp"
#include "KavriMac/application/style/kavri_pop_in.hpp"
#include "KavriMac/application/style/kavri_toggle_track.hpp"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>

namespace kavri {

// The QML face of a style machine: takes its clock, follows its reduce-motion setting, advances
// the machine on every tick and announces the new pose. GUI thread.
class MotionItem : public QObject, public QQmlParserStatus, public MotionClient {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(kavri::MotionClock* clock READ clock WRITE setClock NOTIFY clockChanged)

public:
    // An item starts without a clock; until one is set, time reads as 0 and motion is not reduced.
    explicit MotionItem(QObject* parent = nullptr) : QObject(parent) {}
    ~MotionItem() override;

    MotionClock* clock() const { return clock_; }
    void setClock(MotionClock* clock);

    // Nothing to prepare: the work waits for componentComplete, when the initial QML properties
    // have been set.
    void classBegin() override {}
    // Sets complete_, lets the subclass prepare its machine through completed, then takes the
    // first step, in that order.
    void componentComplete() override;

signals:
    void clockChanged();
    // Emitted by the subclasses from step, after the sampled values are stored, so that a binding
    // reads the new ones.
    void poseChanged();

protected:
    double now() const;
    bool reduceMotion() const;
    // After an event: redraw and keep the clock ticking while the machine moves.
    void changed();
    // Must pass the setting to the machine and no more, as the caller follows up with changed
    // where a redraw is due. It can run before loading is complete, when a clock is set early.
    virtual void reduceMotionChangedTo(bool on, double now) = 0;
    // Runs once loading is complete and before the first step, so a machine can be given its
    // starting state here.
    virtual void completed() {}
    // False while QML still assigns the initial properties; setters can use it to tell a starting
    // value from a later change.
    bool complete_ = false;

private:
    // Not owned. The pointer turns null by itself when the clock is destroyed, so each use checks
    // it first.
    QPointer<MotionClock> clock_;
};

// The bounce button's pose.
class BounceMotionItem : public MotionItem {
    Q_OBJECT
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY pressedChanged)
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY hoveredChanged)
    Q_PROPERTY(double scaleX READ scaleX NOTIFY poseChanged)
    Q_PROPERTY(double scaleY READ scaleY NOTIFY poseChanged)
    Q_PROPERTY(double offsetY READ offsetY NOTIFY poseChanged)
    Q_PROPERTY(double rotation READ rotation NOTIFY poseChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY poseChanged)
    Q_PROPERTY(double labelScaleX READ labelScaleX NOTIFY poseChanged)
    Q_PROPERTY(double labelScaleY READ labelScaleY NOTIFY poseChanged)
    Q_PROPERTY(bool anchorCenter READ anchorCenter CONSTANT)

public:
    explicit BounceMotionItem(QObject* parent = nullptr) : MotionItem(parent) {}

    bool pressed() const { return pressed_; }
    void setPressed(bool pressed);
    bool hovered() const { return hovered_; }
    void setHovered(bool hovered);
    double scaleX() const { return pose_.scaleX; }
    double scaleY() const { return pose_.scaleY; }
    double offsetY() const { return pose_.offsetY; }
    double rotation() const { return pose_.rotationDegrees; }
    double opacity() const { return pose_.opacity; }
    double labelScaleX() const { return pose_.labelScaleX(); }
    double labelScaleY() const { return pose_.labelScaleY(); }
    // Declared CONSTANT, so QML does not watch it for changes; the machine's press anchor has to
    // stay the same for the item's lifetime.
    bool anchorCenter() const { return machine_.motion().pressAnchor == KavriButtonAnchor::center; }

    // The button left the screen.
    Q_INVOKABLE void removed() { machine_.removed(); }

    bool step(double now) override;

signals:
    void pressedChanged();
    void hoveredChanged();

protected:
    void reduceMotionChangedTo(bool on, double now) override;
    void completed() override;

private:
    bool pressed_ = false;
    bool hovered_ = false;
    KavriBounceMotion machine_;
    // The pose last announced. step compares the machine's new pose with it to decide whether to
    // emit poseChanged.
    KavriButtonVisual pose_;
};

// The switch's knob: its slide, its opacity and its wobbling shape.
class ToggleKnobItem : public MotionItem {
    Q_OBJECT
    Q_PROPERTY(bool on READ on WRITE setOn NOTIFY onChanged)
    Q_PROPERTY(double knobOffset READ knobOffset NOTIFY poseChanged)
    Q_PROPERTY(double knobOpacity READ knobOpacity NOTIFY poseChanged)
    Q_PROPERTY(double knobScaleX READ knobScaleX NOTIFY poseChanged)
    Q_PROPERTY(double knobScaleY READ knobScaleY NOTIFY poseChanged)
    Q_PROPERTY(double trackWidth READ trackWidth CONSTANT)
    Q_PROPERTY(double trackHeight READ trackHeight CONSTANT)
    Q_PROPERTY(double knobSize READ knobSize CONSTANT)
    Q_PROPERTY(double knobInset READ knobInset CONSTANT)

public:
    explicit ToggleKnobItem(QObject* parent = nullptr) : MotionItem(parent) {}

    bool on() const { return on_; }
    void setOn(bool on);
    double knobOffset() const { return offset_; }
    // Read straight from the machine, unlike the offset and scale, which are copies from the last
    // step. Bindings still refresh through poseChanged.
    double knobOpacity() const { return machine_.knobOpacity(); }
    double knobScaleX() const { return scale_.x; }
    double knobScaleY() const { return scale_.y; }
    static double trackWidth() { return KavriToggleTrack::trackWidth; }
    static double trackHeight() { return KavriToggleTrack::trackHeight; }
    static double knobSize() { return KavriToggleTrack::knobSize; }
    static double knobInset() { return KavriToggleTrack::knobInset; }

    // Tells the machine alone: no step is taken and the clock is not woken.
    Q_INVOKABLE void removed() { machine_.removed(); }

    bool step(double now) override;

signals:
    void onChanged();

protected:
    void reduceMotionChangedTo(bool on, double now) override;
    void completed() override;

private:
    bool on_ = false;
    KavriToggleTrack machine_;
    double offset_ = 0;
    KavriThumbScale scale_;
};

// A view's pop-in: its scale and opacity.
class PopInItem : public MotionItem {
    Q_OBJECT
    Q_PROPERTY(double delay READ delay WRITE setDelay NOTIFY delayChanged)
    Q_PROPERTY(double scale READ scale NOTIFY poseChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY poseChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY poseChanged)

public:
    explicit PopInItem(QObject* parent = nullptr) : MotionItem(parent) {}

    double delay() const { return delay_; }
    void setDelay(double delay);
    double scale() const { return scale_; }
    double opacity() const { return opacity_; }
    // Also read live from the machine, but QML learns of a change through the poseChanged of the
    // next step.
    bool shown() const { return machine_.shown(); }

    // The view was shown or removed.
    Q_INVOKABLE void appear();
    // Unlike the other items' removed, this one takes a step at once and may wake the clock.
    Q_INVOKABLE void removed();

    bool step(double now) override;

signals:
    void delayChanged();

protected:
    void reduceMotionChangedTo(bool on, double now) override;

private:
    double delay_ = 0;
    KavriPopIn machine_;
    // The values before the first step: the standard pop-in scale and fully transparent. That step
    // replaces both with the machine's own.
    double scale_ = KavriButtonMotion::standard().popInScale;
    double opacity_ = 0;
};

}  // namespace kavri
