#include "mesh-node/lifetime.hpp"

namespace kavri::mesh {

// Hooks run under the lock, so a Hook's destructor waits for its hook to finish before the
// objects the hook reaches go away.
void Lifetime::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    for (auto& [id, hook] : hooks_) hook();
    hooks_.clear();
}

bool Lifetime::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

Lifetime::Hook::Hook(Lifetime& lifetime, std::function<void()> hook) : lifetime_(lifetime) {
    {
        std::lock_guard lock(lifetime_.mutex_);
        if (!lifetime_.cancelled_) {
            id_ = lifetime_.next_++;
            lifetime_.hooks_.emplace(id_, std::move(hook));
            return;
        }
    }
    hook();
}

Lifetime::Hook::~Hook() {
    if (id_ == 0) return;
    std::lock_guard lock(lifetime_.mutex_);
    lifetime_.hooks_.erase(id_);
}

}  // namespace kavri::mesh
