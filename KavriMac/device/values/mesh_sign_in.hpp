#pragma once

#include <string_view>

namespace kavri {

// Whether a sign-in in the browser is under way, so the screen can wait while the browser is open.
struct TailscaleSignInProgress {
    bool signingIn = false;

    void update(bool browserOpen, std::string_view state, bool signedIn, bool failed) {
        if (signedIn || failed) {
            signingIn = false;
        } else if (browserOpen) {
            signingIn = true;
        } else if (state == "NeedsLogin") {
            signingIn = false;
        }
    }
    bool operator==(const TailscaleSignInProgress&) const = default;
};

// The node's first start, so that a node still starting is not reported as a failure.
struct TailnetColdStart {
    enum class Phase { unseen, awaitingStatus, startingNode, firstAttempt, over };
    Phase phase = Phase::unseen;

    void expectNode() {
        if (phase == Phase::unseen) phase = Phase::awaitingStatus;
    }
    void observe(std::string_view state, bool actionNeeded) {
        if (actionNeeded) {
            phase = Phase::over;
        } else if (state == "NoState" || state == "Starting") {
            if (phase == Phase::unseen || phase == Phase::awaitingStatus) phase = Phase::startingNode;
        } else if (state == "Running") {
            if (phase == Phase::awaitingStatus || phase == Phase::startingNode) {
                phase = Phase::firstAttempt;
            } else if (phase == Phase::unseen) {
                phase = Phase::over;
            }
        } else {
            phase = Phase::over;
        }
    }
    void end() { phase = Phase::over; }
    bool startingNode() const { return phase == Phase::awaitingStatus || phase == Phase::startingNode; }
    bool firstAttempt() const { return phase == Phase::firstAttempt; }
};

}  // namespace kavri
