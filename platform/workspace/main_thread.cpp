#include "platform/workspace/main_thread.hpp"

#include <future>
#include <mutex>

namespace kavri {
namespace {

std::mutex mainLock;
std::shared_ptr<Queue> mainQueue;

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
    if (!main || main->callerIsOnQueue()) return work();
    std::promise<void> done;
    main->post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace kavri
