#pragma once

#include "core/uuid_text.hpp"

#include <cstdint>
#include <map>
#include <optional>

namespace kavri {

// How much decoded host audio may wait for playback: each buffer reserves its frames before it
// is scheduled and gives them back once played. A reset starts a new generation, so buffers
// scheduled before it complete into nothing. One owner, one queue: no lock.
class AudioPlaybackBudget {
public:
    struct Reservation {
        std::uint64_t generation = 0;
        Uuid id{};
        bool operator==(const Reservation&) const = default;
    };

    // Throws KavriError "Invalid audio playback budget" for a negative maximum.
    explicit AudioPlaybackBudget(std::int64_t maximumFrames);

    std::optional<Reservation> reserve(std::int64_t frames);
    // Whether the reservation was open.
    bool complete(const Reservation& reservation);
    void reset();

    std::size_t pendingBufferCount() const { return pending_.size(); }
    std::int64_t queuedFrames() const { return queuedFrames_; }
    std::int64_t maximumFrames() const { return maximumFrames_; }
    std::uint64_t generation() const { return generation_; }

private:
    std::int64_t maximumFrames_;
    std::int64_t queuedFrames_ = 0;
    std::uint64_t generation_ = 0;
    std::map<Uuid, std::int64_t> pending_;
};

}  // namespace kavri
