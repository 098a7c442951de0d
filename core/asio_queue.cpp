/*
 * Runs tasks and timers on a Boost.Asio io_context, either one at a time on a strand or side by
 * side on the context's threads. Both queues use the same timer class and differ in the strand
 * they give it: the serial queue lends its own, so timer tasks and posted tasks never overlap,
 * while the global queue makes a new strand for each timer. The global queue also wraps its tasks
 * so that a thread-local names the queue being served, which is what its isCurrent compares.
 */
#include "core/asio_queue.hpp"

#include "core/io_pool.hpp"
#include "core/uptime.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <utility>

namespace kavri {
namespace {

// Negative delays become zero and fractions of a nanosecond are cut off: 0.25 gives 250,000,000
// ns.
std::chrono::nanoseconds toDuration(double seconds) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(seconds, 0.0) * 1e9));
}

// One steady timer on the strand; repeats re-arm from the previous deadline so that a
// periodic timer does not drift. It holds a copy of the strand, which shares the strand's
// state: a handle may outlive the queue that made it.
class StrandTimer : public Timer, public std::enable_shared_from_this<StrandTimer> {
public:
    StrandTimer(const AsioQueue::Strand& strand, std::chrono::nanoseconds interval, bool repeats,
                Queue::Task task)
        : strand_(strand), timer_(strand), interval_(interval), repeats_(repeats), task_(std::move(task)) {}

    // Called once, before the handle is returned, so no strand work touches timer_ yet.
    void start(std::chrono::nanoseconds delay) {
        timer_.expires_after(delay);
        arm();
    }

    void cancel() override {
        // Set at once on the calling thread, because a wait that has already expired can no longer
        // be cancelled through the timer; its handler sees the flag instead. A task that has begun
        // runs to its end.
        cancelled_ = true;
        // The timer object belongs to the strand; touch it only there.
        boost::asio::post(strand_, [self = shared_from_this()] {
            self->timer_.cancel();
            self->task_ = nullptr;
        });
    }

private:
    void arm() {
        // The pending wait holds a reference to the timer, keeping it alive until the handler has
        // run.
        timer_.async_wait(boost::asio::bind_executor(
            strand_, [self = shared_from_this()](const boost::system::error_code& error) {
                if (error || self->cancelled_) return;
                // Re-arming comes before the task, so the task's running time does not shift the
                // schedule. With a 10 ms interval, a task running from 10 to 35 ms is followed at
                // once by the runs due at 20 and 30.
                if (self->repeats_) {
                    self->timer_.expires_at(self->timer_.expiry() + self->interval_);
                    self->arm();
                }
                if (self->task_) {
                    Queue::Task task = self->task_;
                    task();
                }
            }));
    }

    const AsioQueue::Strand strand_;
    boost::asio::steady_timer timer_;
    std::chrono::nanoseconds interval_;
    bool repeats_;
    Queue::Task task_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

AsioQueue::AsioQueue(std::string label) : AsioQueue(std::move(label), IoPool::shared().context()) {}

AsioQueue::AsioQueue(std::string label, boost::asio::io_context& context)
    : label_(std::move(label)), strand_(boost::asio::make_strand(context)) {}

void AsioQueue::post(Task task) { boost::asio::post(strand_, std::move(task)); }

TimerHandle AsioQueue::after(double seconds, Task task) {
    auto timer = std::make_shared<StrandTimer>(strand_, toDuration(seconds), false, std::move(task));
    timer->start(toDuration(seconds));
    return timer;
}

TimerHandle AsioQueue::every(double seconds, Task task) {
    // At least one microsecond: with a zero interval the deadline would never advance and the
    // timer would fire without pause. The first run comes after one interval, not immediately.
    auto interval = std::max(toDuration(seconds), std::chrono::nanoseconds(1000));
    auto timer = std::make_shared<StrandTimer>(strand_, interval, true, std::move(task));
    timer->start(interval);
    return timer;
}

double AsioQueue::now() const { return uptimeSeconds(); }

bool AsioQueue::isCurrent() const { return strand_.running_in_this_thread(); }

namespace {

// The global queue whose work the calling thread runs, if any.
thread_local const AsioGlobalQueue* runningGlobalQueue = nullptr;

}  // namespace

AsioGlobalQueue::AsioGlobalQueue() : AsioGlobalQueue(IoPool::shared().context()) {}

AsioGlobalQueue::AsioGlobalQueue(boost::asio::io_context& context) : context_(context) {}

// The queue's address only names it: work may outlive the queue.
Queue::Task AsioGlobalQueue::marked(Task task) const {
    return [queue = this, task = std::move(task)] {
        // The previous value is put back afterwards, since the thread goes on to serve other work
        // and must not still appear to be on this queue.
        const auto* outer = std::exchange(runningGlobalQueue, queue);
        task();
        runningGlobalQueue = outer;
    };
}

void AsioGlobalQueue::post(Task task) { boost::asio::post(context_, marked(std::move(task))); }

TimerHandle AsioGlobalQueue::after(double seconds, Task task) {
    auto timer = std::make_shared<StrandTimer>(boost::asio::make_strand(context_), toDuration(seconds), false,
                                               marked(std::move(task)));
    timer->start(toDuration(seconds));
    return timer;
}

TimerHandle AsioGlobalQueue::every(double seconds, Task task) {
    auto interval = std::max(toDuration(seconds), std::chrono::nanoseconds(1000));
    auto timer = std::make_shared<StrandTimer>(boost::asio::make_strand(context_), interval, true,
                                               marked(std::move(task)));
    timer->start(interval);
    return timer;
}

double AsioGlobalQueue::now() const { return uptimeSeconds(); }

bool AsioGlobalQueue::isCurrent() const { return runningGlobalQueue == this; }

}  // namespace kavri
