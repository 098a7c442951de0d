/*
 * Keeps a table of the activities this process has declared, so that tests can inspect it.
 * Beginning one files an entry under a fresh id and hands the caller an object that remembers this
 * id; destroying the object takes the entry out again. The table and both counters are touched
 * only under the one mutex.
 */
#include "platform/activity/simulated_process_activities.hpp"

namespace kavri {

class SimulatedProcessActivities::Activity final : public ProcessActivity {
public:
    Activity(SimulatedProcessActivities& owner, std::uint64_t id) : owner_(owner), id_(id) {}
    ~Activity() override { owner_.end(id_); }
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

private:
    // The process's one table outlives every activity.
    SimulatedProcessActivities& owner_;
    const std::uint64_t id_;
};

ProcessActivities& ProcessActivities::current() { return SimulatedProcessActivities::shared(); }

SimulatedProcessActivities& SimulatedProcessActivities::shared() {
    static SimulatedProcessActivities activities;
    return activities;
}

std::unique_ptr<ProcessActivity> SimulatedProcessActivities::beginActivity(ActivityOptions options,
                                                                           const std::string& reason) {
    std::lock_guard guard(mutex_);
    // Ids only count up and the map sorts by id, which is what makes held() list the oldest first.
    auto id = next_++;
    ++begun_;
    held_.emplace(id, Held{options, reason});
    return std::make_unique<Activity>(*this, id);
}

void SimulatedProcessActivities::end(std::uint64_t id) {
    std::lock_guard guard(mutex_);
    // Erasing an id that reset() already cleared does nothing.
    held_.erase(id);
}

std::vector<SimulatedProcessActivities::Held> SimulatedProcessActivities::held() const {
    std::lock_guard guard(mutex_);
    std::vector<Held> list;
    for (const auto& [id, activity] : held_) list.push_back(activity);
    return list;
}

bool SimulatedProcessActivities::idleSleepPrevented() const {
    std::lock_guard guard(mutex_);
    for (const auto& [id, activity] : held_) {
        if (activity.options.userInitiated) return true;
    }
    return false;
}

std::int64_t SimulatedProcessActivities::begun() const {
    std::lock_guard guard(mutex_);
    return begun_;
}

void SimulatedProcessActivities::reset() {
    std::lock_guard guard(mutex_);
    // Activities still held end later without effect: their ids are never reused.
    held_.clear();
    // next_ keeps its value: with ids 0 and 1 begun before the reset, the next is 2, so a late
    // end(0) cannot remove a newer entry.
    begun_ = 0;
}

}  // namespace kavri
