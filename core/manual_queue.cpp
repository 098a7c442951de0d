#include "core/manual_queue.hpp"

#include <algorithm>

namespace kavri {

struct ManualQueue::Entry : Timer {
    Task task;
    double interval = 0;  // 0: runs once
    bool cancelled = false;
    void cancel() override {
        cancelled = true;
        task = nullptr;
    }
};

void ManualQueue::post(Task task) {
    if (std::this_thread::get_id() != thread_) {
        std::lock_guard lock(foreignLock_);
        foreign_.push_back(std::move(task));
        return;
    }
    // Posts made earlier from other threads keep their place ahead of this one, as on a real queue.
    adoptForeign();
    schedule(clock_, 0, std::move(task));
}

void ManualQueue::adoptForeign() {
    std::vector<Task> adopted;
    {
        std::lock_guard lock(foreignLock_);
        adopted.swap(foreign_);
    }
    for (auto& task : adopted) schedule(clock_, 0, std::move(task));
}

TimerHandle ManualQueue::after(double seconds, Task task) {
    return schedule(clock_ + std::max(seconds, 0.0), 0, std::move(task));
}

TimerHandle ManualQueue::every(double seconds, Task task) {
    // A zero interval would make one `run` spin forever.
    double interval = std::max(seconds, 1e-9);
    return schedule(clock_ + interval, interval, std::move(task));
}

TimerHandle ManualQueue::schedule(double due, double interval, Task task) {
    auto entry = std::make_shared<Entry>();
    entry->task = std::move(task);
    entry->interval = interval;
    entries_.emplace(Key{due, order_++}, entry);
    return entry;
}

bool ManualQueue::runOne(double limit) {
    adoptForeign();
    while (!entries_.empty()) {
        auto first = entries_.begin();
        if (first->first.first > limit) return false;
        double due = first->first.first;
        auto entry = first->second;
        entries_.erase(first);
        if (entry->cancelled) continue;
        clock_ = std::max(clock_, due);
        // A repeating task is copied, as it may cancel its own timer; a one-off one is moved out,
        // so what it holds is handed on as production queues hand it on.
        Task task = entry->interval > 0 ? entry->task : std::move(entry->task);
        if (entry->interval > 0) entries_.emplace(Key{due + entry->interval, order_++}, entry);
        running_ = true;
        task();
        running_ = false;
        return true;
    }
    return false;
}

std::size_t ManualQueue::run() {
    std::size_t count = 0;
    while (runOne(clock_)) ++count;
    return count;
}

void ManualQueue::advance(double seconds) {
    double target = clock_ + std::max(seconds, 0.0);
    while (runOne(target)) {
    }
    clock_ = target;
}

std::size_t ManualQueue::pending() const {
    std::lock_guard lock(foreignLock_);
    return foreign_.size() + static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [](const auto& item) { return !item.second->cancelled; }));
}

}  // namespace kavri
