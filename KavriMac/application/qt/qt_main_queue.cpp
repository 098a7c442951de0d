#include "KavriMac/application/qt/qt_main_queue.hpp"

#include "core/uptime.hpp"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>

namespace kavri {
namespace {

// A QTimer on the GUI thread, a child of the queue's context. The timer's connection holds the
// handle, so a timer runs whether or not its caller keeps the handle; the timer's end (fired
// once, cancelled, or the queue gone) lets go of it. Cancel may come from any thread.
class QtTimer final : public Timer, public std::enable_shared_from_this<QtTimer> {
public:
    QtTimer(QObject* context, Queue::Task task, bool repeats)
        : context_(context), task_(std::move(task)), repeats_(repeats) {}

    void start(double seconds) {
        const auto milliseconds = seconds > 0 ? static_cast<int>(std::min(std::ceil(seconds * 1000), 2e9)) : 0;
        auto self = shared_from_this();
        QMetaObject::invokeMethod(context_, [self, milliseconds] {
            if (self->cancelled_) return;
            auto* timer = new QTimer(self->context_);
            self->timer_ = timer;
            timer->setSingleShot(!self->repeats_);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, timer, [self, timer] {
                if (self->repeats_ ? self->cancelled_.load() : self->cancelled_.exchange(true)) return;
                auto task = self->task_;  // the task may cancel this timer
                if (!self->repeats_) timer->deleteLater();
                task();
            });
            timer->start(milliseconds);
        }, Qt::QueuedConnection);
    }

    void cancel() override {
        if (cancelled_.exchange(true)) return;
        auto self = shared_from_this();
        QMetaObject::invokeMethod(context_, [self] {
            if (self->timer_) self->timer_->deleteLater();
        }, Qt::QueuedConnection);
    }

private:
    QObject* context_;
    Queue::Task task_;
    const bool repeats_;
    std::atomic<bool> cancelled_{false};
    QPointer<QTimer> timer_;  // GUI thread only
};

}  // namespace

QtMainQueue::QtMainQueue() : context_(new QObject) {}

QtMainQueue::~QtMainQueue() { delete context_; }

void QtMainQueue::post(Task task) {
    QMetaObject::invokeMethod(context_, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

TimerHandle QtMainQueue::schedule(double seconds, bool repeats, Task task) {
    auto timer = std::make_shared<QtTimer>(context_, std::move(task), repeats);
    timer->start(seconds);
    return timer;
}

TimerHandle QtMainQueue::after(double seconds, Task task) { return schedule(seconds, false, std::move(task)); }

TimerHandle QtMainQueue::every(double seconds, Task task) { return schedule(seconds, true, std::move(task)); }

double QtMainQueue::now() const { return uptimeSeconds(); }

bool QtMainQueue::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace kavri
