#pragma once

#include <optional>
#include <variant>

namespace kavri {

// Decides which connected device owns the Mac's input at a moment. Input passes to another
// device after a short quiet from the owner; an owner in the middle of a press, key or gesture
// keeps it until it has been silent long enough to count as abandoned. Times are uptime seconds.
template <typename Peer>
class InputArbiter {
public:
    static constexpr double idleHandover = 0.15;
    static constexpr double abandonedHold = 2.0;

    struct Accept {
        bool operator==(const Accept&) const = default;
    };
    struct Drop {
        bool operator==(const Drop&) const = default;
    };
    // Accept once the named previous owner has released what it holds.
    struct AcceptReleasing {
        Peer previous;
        bool operator==(const AcceptReleasing&) const = default;
    };
    using Decision = std::variant<AcceptReleasing, Accept, Drop>;

    InputArbiter() = default;
    explicit InputArbiter(Peer owner) : owner_(std::move(owner)) {}

    // A dropped message refreshes no one's time. A quiet that cannot be measured (a time that is
    // not a number) hands nothing over.
    Decision admit(const Peer& peer, double now, bool ownerHolding) {
        if (!owner_ || *owner_ == peer) {
            take(peer, now);
            return Accept{};
        }
        double quiet = now - lastInput_;
        if (ownerHolding) {
            if (!(quiet >= abandonedHold)) return Drop{};
            Peer previous = *owner_;
            take(peer, now);
            return AcceptReleasing{std::move(previous)};
        }
        if (!(quiet >= idleHandover)) return Drop{};
        take(peer, now);
        return Accept{};
    }

    void leave(const Peer& peer) {
        if (owner_ && *owner_ == peer) owner_.reset();
    }

    const std::optional<Peer>& owner() const { return owner_; }
    double lastInput() const { return lastInput_; }

private:
    void take(const Peer& peer, double now) {
        owner_ = peer;
        lastInput_ = now;
    }

    std::optional<Peer> owner_;
    double lastInput_ = 0;
};

}  // namespace kavri
