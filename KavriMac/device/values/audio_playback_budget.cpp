/*
 * Keeps a running total of reserved frames under a fixed maximum. A successful reserve files its
 * frames under a random id, complete gives them back once by that id, and reset voids what is open
 * by moving to the next generation.
 */
#include "KavriMac/device/values/audio_playback_budget.hpp"

#include "core/kavri_error.hpp"

namespace kavri {

AudioPlaybackBudget::AudioPlaybackBudget(std::int64_t maximumFrames) : maximumFrames_(maximumFrames) {
    if (maximumFrames < 0) throw KavriError::invalid("Invalid audio playback budget");
}

std::optional<AudioPlaybackBudget::Reservation> AudioPlaybackBudget::reserve(std::int64_t frames) {
    // Subtracting, rather than adding frames to the total, cannot overflow: with a maximum of 100
    // and 80 queued, 20 fits and 21 does not.
    if (frames <= 0 || maximumFrames_ - queuedFrames_ < frames) return std::nullopt;
    Reservation reservation{generation_, randomUuid()};
    pending_[reservation.id] = frames;
    queuedFrames_ += frames;
    return reservation;
}

bool AudioPlaybackBudget::complete(const Reservation& reservation) {
    if (reservation.generation != generation_) return false;
    auto found = pending_.find(reservation.id);
    if (found == pending_.end()) return false;
    queuedFrames_ -= found->second;
    pending_.erase(found);
    return true;
}

void AudioPlaybackBudget::reset() {
    ++generation_;  // wraps
    pending_.clear();
    queuedFrames_ = 0;
}

}  // namespace kavri
