#pragma once

#include "core/queue.hpp"

#include <QObject>
#include <QPointer>

namespace kavri {

// The application's main queue: work runs on the GUI thread through queued calls, timers are
// QTimers living there. Any thread may post or schedule; the queue must be made on the GUI
// thread and outlive the work it holds (work still queued at its end is dropped).
class QtMainQueue final : public Queue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    void post(Task task) override;
    TimerHandle after(double seconds, Task task) override;
    TimerHandle every(double seconds, Task task) override;
    double now() const override;
    bool isCurrent() const override;

private:
    TimerHandle schedule(double seconds, bool repeats, Task task);

    QObject* context_;  // lives on the GUI thread, deleted with the queue
};

}  // namespace kavri
