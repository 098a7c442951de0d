/*
 * Blocks the caller until the posted task fulfils a promise, which keeps the captured references
 * alive meanwhile.
 */
#include "core/queue_wait.hpp"

#include <future>

namespace kavri {

void runAndWait(Queue& queue, const std::function<void()>& work) {
    if (queue.callerIsOnQueue()) return work();
    std::promise<void> done;
    queue.post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace kavri
