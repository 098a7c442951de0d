#pragma once

#include <functional>

namespace kavri {

// The platform's default-priority global queue, as a plug-in uses it for notifications it
// sends after an operation has returned. Work runs on a thread of its own, never on the
// caller's; the plug-in is never unloaded while work is pending.
struct GlobalQueue {
    static void async(std::function<void()> work);
    static void asyncAfter(double seconds, std::function<void()> work);
};

}  // namespace kavri
