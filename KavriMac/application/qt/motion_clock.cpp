/*
 * Steps the attached clients with one shared time, taken once per tick, so that they all move in
 * unison. In live mode wake starts a 16 ms timer, about 62 ticks a second, and tick stops it once
 * no client reports movement. In manual mode the timer never starts and setTime drives tick
 * directly.
 */
#include "KavriMac/application/qt/motion_clock.hpp"

#include "core/uptime.hpp"

#include <algorithm>

namespace kavri {

MotionClock::MotionClock(Mode mode, QObject* parent) : QObject(parent), mode_(mode) {
    timer_.setInterval(16);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &MotionClock::tick);
}

double MotionClock::now() const { return mode_ == Mode::manual ? manualTime_ : uptimeSeconds(); }

void MotionClock::setReduceMotion(bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    emit reduceMotionChanged();
}

void MotionClock::attach(MotionClient* client) {
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
}

void MotionClock::detach(MotionClient* client) { std::erase(clients_, client); }

void MotionClock::wake() {
    if (mode_ == Mode::live && !timer_.isActive()) timer_.start();
}

void MotionClock::setTime(double seconds) {
    manualTime_ = seconds;
    tick();
}

void MotionClock::tick() {
    bool moving = false;
    const double at = now();
    // A client may detach while it steps.
    for (auto* client : std::vector<MotionClient*>(clients_)) {
        // The |= has no short circuit, so a moving client does not keep later ones from their
        // step.
        if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) moving |= client->step(at);
    }
    if (!moving) timer_.stop();
}

}  // namespace kavri
