#pragma once

#include "core/queue.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <utility>

namespace kavri {

// A Queue for tests: nothing runs until the test drives it, and time is virtual, so an
// 8-second limit is tested in microseconds. Work due at the same time runs in the order it
// was scheduled. Single-threaded: drive it from the thread that made it; code on that thread
// counts as on the queue (callerIsOnQueue) whether or not the queue is running just then.
// Other threads may only post (an encoder's output thread, say); their work waits for the next
// run or advance on the driving thread.
class ManualQueue : public Queue {
public:
    explicit ManualQueue(double start = 1000.0) : clock_(start) {}

    void post(Task task) override;
    TimerHandle after(double seconds, Task task) override;
    TimerHandle every(double seconds, Task task) override;
    double now() const override { return clock_; }
    bool isCurrent() const override { return running_; }
    bool callerIsOnQueue() const override { return std::this_thread::get_id() == thread_; }

    // Runs everything due at the current time, including work that it posts. Returns how many
    // items ran.
    std::size_t run();
    // Moves the clock forward by `seconds`, running due work at its own time on the way.
    void advance(double seconds);
    // Number of items waiting, due or not (cancelled ones excluded).
    std::size_t pending() const;

private:
    struct Entry;
    using Key = std::pair<double, std::uint64_t>;

    TimerHandle schedule(double due, double interval, Task task);
    bool runOne(double limit);
    void adoptForeign();

    double clock_;
    std::uint64_t order_ = 0;
    bool running_ = false;
    const std::thread::id thread_ = std::this_thread::get_id();
    std::map<Key, std::shared_ptr<Entry>> entries_;
    mutable std::mutex foreignLock_;  // guards foreign_
    std::vector<Task> foreign_;
};

}  // namespace kavri
