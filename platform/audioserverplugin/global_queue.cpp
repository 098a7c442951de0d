/*
 * Runs each piece of work on a new detached thread, which first sleeps for a positive delay, so
 * the caller never waits for it.
 */
#include "platform/audioserverplugin/global_queue.hpp"

#include <chrono>
#include <thread>

namespace kavri {

void GlobalQueue::async(std::function<void()> work) { asyncAfter(0, std::move(work)); }

void GlobalQueue::asyncAfter(double seconds, std::function<void()> work) {
    std::thread([seconds, work = std::move(work)] {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        work();
    }).detach();
}

}  // namespace kavri
