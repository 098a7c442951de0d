/*
 * Holds one replaceable queue behind a lock and decides from it whether to run work in place or
 * hand it over and wait.
 */
#include "platform/workspace/main_thread.hpp"

#include "core/queue_wait.hpp"

#include <mutex>

namespace kavri {
namespace {

std::mutex mainLock;
std::shared_ptr<Queue> mainQueue;

// A shared copy keeps the queue alive while used, with the lock already released when work runs.
std::shared_ptr<Queue> installed() {
    std::lock_guard guard(mainLock);
    return mainQueue;
}

}  // namespace

void MainThread::install(std::shared_ptr<Queue> main) {
    std::lock_guard guard(mainLock);
    mainQueue = std::move(main);
}

bool MainThread::isCurrent() {
    auto main = installed();
    return main && main->callerIsOnQueue();
}

void MainThread::sync(const std::function<void()>& work) {
    auto main = installed();
    if (!main) return work();
    runAndWait(*main, work);
}

}  // namespace kavri
