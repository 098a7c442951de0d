#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace kavri {

// Whether the stream plays interactively (nothing held back) or smoothly (a few frames held),
// from recent input and frame arrivals.
class PlayoutPolicy {
public:
    enum class Mode { interactive, smooth };

    PlayoutPolicy(int smoothFrames, double quietAfterInput, double window, int minimumFrames = 20)
        : smoothFrames_(smoothFrames), quietAfterInput_(quietAfterInput), window_(window), minimumFrames_(minimumFrames) {}

    void noteInput(double at) { lastInput_ = at; }
    void noteFrame(double at);
    Mode mode(double at) const;
    int heldFrames(double at) const { return mode(at) == Mode::smooth ? smoothFrames_ : 0; }

private:
    int smoothFrames_;
    double quietAfterInput_;
    double window_;
    int minimumFrames_;
    double lastInput_ = -std::numeric_limits<double>::infinity();
    std::vector<double> arrivals_;
};

// Admits at most `fps` frames a second on an evenly spaced grid.
class FrameLimit {
public:
    explicit FrameLimit(int fps);
    // Whether a frame may be shown at `t`; records it when yes.
    bool allows(double t);
    int fps() const { return fps_; }

private:
    int fps_;
    std::vector<double> times_;
    std::optional<double> lastAccepted_;
    std::optional<double> nextDeadline_;
};

// What happens to each frame handed to the display surfaces.
class VideoSubmissionStats {
public:
    enum class Outcome { enqueued, replaced, invalidSample, cleared, detached };
    struct Frame {
        int remaining = 0;
        bool enqueued = false;
        std::optional<Outcome> drop;
    };
    struct FinishedFrame {
        std::uint64_t id = 0;
        Frame frame;
        std::optional<Outcome> drop;
        bool noSurface = false;
    };
    struct Snapshot {
        std::int64_t accepted = 0, enqueued = 0, dropped = 0, noSurface = 0, replaced = 0, invalidSample = 0,
                     clearedOrDetached = 0, enqueuedFPS = 0, pending = 0;
        bool operator==(const Snapshot&) const = default;
    };

    void begin(std::uint64_t id, int surfaces);
    void finish(std::uint64_t id, Outcome outcome, double at);
    void replay(std::uint64_t id);
    Snapshot snapshot(double now);
    void reset() { *this = VideoSubmissionStats(); }

private:
    void countDrop(Outcome outcome, int sign);

    std::map<std::uint64_t, Frame> frames_;
    std::optional<FinishedFrame> lastFinished_;
    std::optional<std::uint64_t> latestID_;
    std::vector<double> enqueueTimes_;
    std::int64_t accepted_ = 0, enqueued_ = 0, dropped_ = 0, noSurface_ = 0, replaced_ = 0, invalidSample_ = 0,
                 clearedOrDetached_ = 0;
};

}  // namespace kavri
