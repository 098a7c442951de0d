/*
 * Keeps handlers in a map by increasing id and calls those registered under a posted name, in
 * order of registration. The token returned on registration removes its entry when destroyed, and
 * the mutex guards the map and the id counter.
 */
#include "platform/notifications/notification_center.hpp"

#include <vector>

namespace kavri {

class NotificationCenter::Observation final : public Token {
public:
    Observation(NotificationCenter& center, std::uint64_t id) : center_(center), id_(id) {}
    ~Observation() override { center_.remove(id_); }

private:
    NotificationCenter& center_;  // the default centre lives for the whole process
    std::uint64_t id_;
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

std::unique_ptr<NotificationCenter::Token> NotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    auto id = ++next_;
    // Shared so that `post` can copy the pointer and keep a handler alive while it runs, even if
    // its entry is erased meanwhile.
    entries_[id] = {name, std::make_shared<Handler>(std::move(handler))};
    return std::make_unique<Observation>(*this, id);
}

void NotificationCenter::post(const std::string& name, const std::string& object) {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_)
            if (entry.name == name) handlers.push_back(entry.handler);
    }
    // Called unlocked, so a handler may add or remove observers.
    for (const auto& handler : handlers) (*handler)(object);
}

// Erasing an id that is absent does nothing.
void NotificationCenter::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

}  // namespace kavri
