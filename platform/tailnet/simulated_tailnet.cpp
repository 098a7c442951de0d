/*
 * Lets a test stop chosen calls of the simulated node at their beginning and see how many are
 * waiting. The node passes through enter(), which blocks while its call and address match a hold,
 * and release() or reset() wakes it. All of this state is one process-wide object under one mutex,
 * so holds reach every node in the process but no other process.
 */
#include "platform/tailnet/simulated_tailnet.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace kavri {
namespace {

struct Holds {
    std::mutex mutex;
    std::condition_variable changed;
    // Each held call, with the address it holds ("" for every one).
    std::map<SimulatedTailnet::Call, std::string> held;
    std::map<SimulatedTailnet::Call, int> waiting;

    bool holds(SimulatedTailnet::Call call, const std::string& address) const {
        auto found = held.find(call);
        return found != held.end() && (found->second.empty() || found->second == address);
    }
};

Holds& shared() {
    static Holds holds;
    return holds;
}

}  // namespace

void SimulatedTailnet::hold(Call call, const std::string& address) {
    std::lock_guard lock(shared().mutex);
    // A call has one hold at a time; a second replaces the first one's address.
    shared().held[call] = address;
}

void SimulatedTailnet::release(Call call) {
    std::lock_guard lock(shared().mutex);
    shared().held.erase(call);
    shared().changed.notify_all();
}

int SimulatedTailnet::waiting(Call call) {
    std::lock_guard lock(shared().mutex);
    return shared().waiting[call];
}

void SimulatedTailnet::reset() {
    std::lock_guard lock(shared().mutex);
    shared().held.clear();
    shared().changed.notify_all();
}

void SimulatedTailnet::enter(Call call, const std::string& address, MeshClock::time_point deadline) {
    auto& state = shared();
    std::unique_lock lock(state.mutex);
    if (!state.holds(call, address)) return;
    state.waiting[call] += 1;
    auto released = [&] { return !state.holds(call, address); };
    bool inTime = true;
    if (deadline == MeshClock::time_point::max())
        state.changed.wait(lock, released);
    else
        inTime = state.changed.wait_until(lock, deadline, released);
    // Lowered before the throw, so a call that timed out is no longer counted as waiting.
    state.waiting[call] -= 1;
    if (!inTime) throw MeshError("context deadline exceeded");
}

}  // namespace kavri
