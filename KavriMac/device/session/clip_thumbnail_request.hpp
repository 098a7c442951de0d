#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kavri {

// One thumbnail of a clipboard-history list being made in the background. A value that arrives
// for a list that has changed since, or after the request was dropped, is thrown away. Used on
// the main queue only, with no lock; the task calls back there too.
template <typename Value>
class ClipThumbnailRequest {
public:
    using Delivery = std::function<void(std::optional<Value> value)>;
    // The work behind a request: `run` starts it and calls its delivery once, with the value or
    // none (it never fails); `cancel` asks it to stop early.
    struct Task {
        std::function<void(Delivery deliver)> run;
        std::function<void()> cancel;
    };

    // Starts the task at once.
    ClipThumbnailRequest(std::int64_t generation, Task task)
        : generation_(generation), state_(std::make_shared<State>()), cancel_(std::move(task.cancel)) {
        if (task.run) {
            // The task holds the state, so a value() still waiting hears of it even when the
            // request itself was dropped meanwhile.
            task.run([state = state_](std::optional<Value> value) {
                if (state->done) return;
                state->done = true;
                state->value = std::move(value);
                auto waiting = std::exchange(state->waiting, {});
                for (auto& completion : waiting) completion(state->value);
            });
        }
    }
    // A dropped request is no longer valid: a value that comes afterwards is thrown away.
    ~ClipThumbnailRequest() { state_->valid = false; }
    ClipThumbnailRequest(const ClipThumbnailRequest&) = delete;
    ClipThumbnailRequest& operator=(const ClipThumbnailRequest&) = delete;

    // Calls `completion` once the task has its value: the value while this request is still
    // valid and `currentGeneration()` is still its generation, none otherwise.
    void value(std::function<std::int64_t()> currentGeneration, std::function<void(std::optional<Value>)> completion) {
        auto check = [state = state_.get(), generation = generation_, currentGeneration = std::move(currentGeneration),
                      completion = std::move(completion)](const std::optional<Value>& value) {
            // Called by the state itself, so it is alive here.
            bool current = state->valid && currentGeneration() == generation;
            completion(current ? value : std::nullopt);
        };
        if (state_->done) return check(state_->value);
        state_->waiting.push_back(std::move(check));
    }

    // Marks the request invalid and cancels its task; a waiting value() then answers none.
    void invalidate() {
        state_->valid = false;
        if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }

    // Removes `key` from the owner's requests only when that entry is this very request.
    template <typename Key>
    void removeIfCurrent(const Key& key, std::map<Key, std::shared_ptr<ClipThumbnailRequest>>& requests) const {
        auto found = requests.find(key);
        if (found != requests.end() && found->second.get() == this) requests.erase(found);
    }

    std::int64_t generation() const { return generation_; }
    bool valid() const { return state_->valid; }

private:
    struct State {
        bool valid = true;
        bool done = false;
        std::optional<Value> value;
        std::vector<std::function<void(const std::optional<Value>&)>> waiting;
    };

    const std::int64_t generation_;
    std::shared_ptr<State> state_;
    std::function<void()> cancel_;
};

}  // namespace kavri
