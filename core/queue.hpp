#pragma once

#include <cassert>
#include <functional>
#include <memory>

namespace kavri {

// A scheduled piece of work on a Queue. Cancelling is idempotent and may be called from any
// thread; work that already started runs to its end.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
};
using TimerHandle = std::shared_ptr<Timer>;

// A serial queue: work posted to it runs one item at a time, in order. Components that own a
// socket or a timer own one Queue and run all their state changes on it; it serves as their lock.
// The application's main queue is the same interface.
class Queue {
public:
    using Task = std::function<void()>;

    virtual ~Queue() = default;

    virtual void post(Task task) = 0;
    // Runs `task` once after `seconds`; the handle cancels it.
    virtual TimerHandle after(double seconds, Task task) = 0;
    // Runs `task` every `seconds`, the first time one interval from now, until cancelled.
    virtual TimerHandle every(double seconds, Task task) = 0;
    // The queue's clock: monotonic seconds (virtual in tests).
    virtual double now() const = 0;
    // True while the calling thread runs work of this queue.
    virtual bool isCurrent() const = 0;
    // True where the calling code may touch what lives on this queue: in its work, and for a
    // queue that a test drives by hand, anywhere on the driving thread.
    virtual bool callerIsOnQueue() const { return isCurrent(); }
};

// Debug builds stop at once when an object that lives on `queue` is entered from elsewhere.
inline void assertOnQueue([[maybe_unused]] const Queue& queue) {
    assert(queue.callerIsOnQueue() && "called off the object's queue");
}

}  // namespace kavri
