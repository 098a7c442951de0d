#pragma once

#include <QObject>
#include <QTimer>

#include <vector>

namespace kavri {

// Something on screen that moves with the clock: advances its machine and redraws. Returns
// whether it still moves or waits for a step.
class MotionClient {
public:
    virtual ~MotionClient() = default;
    virtual bool step(double now) = 0;
};

// The clock of the style's motion on screen. Live, it reads the monotonic uptime and ticks at
// the display's rate only while something moves; a manual clock moves only when a test sets
// its time, so timed sequences are tested without waiting. Also carries the platform's setting
// to reduce motion. GUI thread.
class MotionClock : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)

public:
    enum class Mode { live, manual };

    explicit MotionClock(Mode mode = Mode::live, QObject* parent = nullptr);

    double now() const;
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);

    void attach(MotionClient* client);
    void detach(MotionClient* client);
    // A client started to move: the clock ticks until nothing moves.
    void wake();
    // Manual clocks: moves the time to `seconds` and ticks every client once.
    void setTime(double seconds);

signals:
    void reduceMotionChanged();

private:
    void tick();

    const Mode mode_;
    double manualTime_ = 0;
    bool reduceMotion_ = false;
    std::vector<MotionClient*> clients_;
    QTimer timer_;
};

}  // namespace kavri
