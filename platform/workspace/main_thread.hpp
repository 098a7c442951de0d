#pragma once

#include <functional>
#include <memory>

#include "core/queue.hpp"

namespace kavri {

// The application's main thread as the toolkit knows it: the thread of the main queue. Until
// the application installs its main queue no thread is the main thread and work meant for it
// runs where it is called.
struct MainThread {
    static void install(std::shared_ptr<Queue> main);
    static bool isCurrent();
    // Runs `work` on the main thread and waits for it; directly when already there.
    static void sync(const std::function<void()>& work);
};

}  // namespace kavri
