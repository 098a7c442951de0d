/*
 * Decides when frames are held back or let through, and counts what becomes of those handed to
 * display surfaces. The policy weighs recent arrivals against input, the limiter moves a deadline
 * forward, and the statistics follow an id from begin through one finish per surface, with replay
 * reopening the latest id. Time comes from the caller and nothing here locks, so calls on one
 * object must not overlap.
 */
#include "KavriMac/device/session/playout_pacing.hpp"

#include <algorithm>
#include <cmath>

namespace kavri {

void PlayoutPolicy::noteFrame(double at) {
    arrivals_.push_back(at);
    std::erase_if(arrivals_, [&](double arrival) { return arrival < at - window_; });
}

PlayoutPolicy::Mode PlayoutPolicy::mode(double at) const {
    // Recent input wins over the arrival rate. Arrivals are filtered again below because pruning
    // happens only in noteFrame, so a stalled stream falls back to interactive.
    if (at - lastInput_ < quietAfterInput_) return Mode::interactive;
    const auto recent = std::count_if(arrivals_.begin(), arrivals_.end(), [&](double arrival) { return arrival >= at - window_; });
    return recent >= minimumFrames_ ? Mode::smooth : Mode::interactive;
}

FrameLimit::FrameLimit(int fps) : fps_(std::min(std::max(fps, 1), 120)) {}

bool FrameLimit::allows(double t) {
    if (!std::isfinite(t) || (lastAccepted_ && t < *lastAccepted_)) return false;
    // The cut-off sits just under a second so that rounding cannot keep a frame one second old in
    // the count.
    std::erase_if(times_, [&](double time) { return t - time >= 0.999999999; });
    if (static_cast<int>(times_.size()) >= fps_) return false;
    const double interval = 1.0 / fps_;
    double base = t;
    if (nextDeadline_) {
        // At 50 fps the interval is 20 ms, so a frame may come up to 5 ms early. The next deadline
        // then steps from the old one, not from `t`, unless `t` is a full interval late, where the
        // grid restarts.
        if (*nextDeadline_ > t + interval * 0.25) return false;
        base = t - *nextDeadline_ >= interval ? t : *nextDeadline_;
    }
    nextDeadline_ = base + interval;
    lastAccepted_ = t;
    times_.push_back(t);
    return true;
}

void VideoSubmissionStats::countDrop(Outcome outcome, int sign) {
    auto adjust = [sign](std::int64_t& counter) { counter = std::max<std::int64_t>(0, counter + sign); };
    adjust(dropped_);
    switch (outcome) {
    case Outcome::replaced: adjust(replaced_); break;
    case Outcome::invalidSample: adjust(invalidSample_); break;
    default: adjust(clearedOrDetached_); break;
    }
}

void VideoSubmissionStats::begin(std::uint64_t id, int surfaces) {
    ++accepted_;
    latestID_ = id;
    lastFinished_.reset();
    if (surfaces > 0) {
        frames_[id] = Frame{surfaces, false, std::nullopt};
        return;
    }
    ++dropped_;
    ++noSurface_;
    lastFinished_ = FinishedFrame{id, Frame{0, false, std::nullopt}, std::nullopt, true};
}

void VideoSubmissionStats::finish(std::uint64_t id, Outcome outcome, double at) {
    auto found = frames_.find(id);
    if (found == frames_.end() || found->second.remaining <= 0) return;
    Frame& frame = found->second;
    if (outcome == Outcome::enqueued) {
        // One surface taking the frame is enough to count it as enqueued, and it is counted once.
        if (!frame.enqueued) {
            ++enqueued_;
            if (std::isfinite(at)) enqueueTimes_.push_back(at);
        }
        frame.enqueued = true;
    } else if (!frame.drop) {
        frame.drop = outcome;
    }
    if (--frame.remaining > 0) return;
    const Frame finished = frame;
    frames_.erase(found);
    if (!finished.enqueued) countDrop(finished.drop.value_or(Outcome::cleared), +1);
    if (latestID_ == id) {
        lastFinished_ = FinishedFrame{id, Frame{0, finished.enqueued, finished.drop},
                                      finished.enqueued ? std::nullopt : finished.drop, false};
    }
}

void VideoSubmissionStats::replay(std::uint64_t id) {
    if (latestID_ != id) return;
    if (auto found = frames_.find(id); found != frames_.end()) {
        ++found->second.remaining;
        return;
    }
    // A frame that reached a surface stays finished. For a dropped one the earlier count is taken
    // back, so its new result is not added on top.
    if (!lastFinished_ || lastFinished_->id != id || lastFinished_->frame.enqueued) return;
    if (lastFinished_->noSurface) {
        dropped_ = std::max<std::int64_t>(0, dropped_ - 1);
        noSurface_ = std::max<std::int64_t>(0, noSurface_ - 1);
    } else {
        countDrop(lastFinished_->drop.value_or(Outcome::cleared), -1);
    }
    lastFinished_.reset();
    frames_[id] = Frame{1, false, std::nullopt};
}

VideoSubmissionStats::Snapshot VideoSubmissionStats::snapshot(double now) {
    // Keeps times in (now - 1, now], so the list's size is the frame rate; times after `now` are
    // removed too.
    if (std::isfinite(now)) std::erase_if(enqueueTimes_, [&](double time) { return !(time > now - 1 && time <= now); });
    return Snapshot{accepted_,      enqueued_,
                    dropped_,       noSurface_,
                    replaced_,      invalidSample_,
                    clearedOrDetached_, static_cast<std::int64_t>(enqueueTimes_.size()),
                    static_cast<std::int64_t>(frames_.size())};
}

}  // namespace kavri
