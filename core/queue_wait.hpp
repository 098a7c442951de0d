#pragma once

#include "core/queue.hpp"

#include <functional>

namespace kavri {

// Runs `work` on `queue` and waits until it has run; directly when the caller is on the queue
// already, where waiting would wait for itself. Never call it from work that `queue` is waiting
// on in turn.
void runAndWait(Queue& queue, const std::function<void()>& work);

}  // namespace kavri
