/*
 * Covers small state holders around joining the mesh network, the text lines of its diagnostics,
 * and the number format those lines use. Sign-in progress and the cold start are both fed
 * successive node states and remember what came before, so the order of the calls is part of each
 * expectation. The number cases at the end fix the format seen in the diagnostics lines.
 */
#include "KavriMac/device/values/mesh_sign_in.hpp"
#include "KavriMac/mesh/tailnet_diagnostics.hpp"

#include "core/kavri_error.hpp"
#include "core/number_text.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using Phase = TailnetColdStart::Phase;

TEST(TailscaleSignInProgress, FollowsTheBrowserUntilTheSignInEnds) {
    TailscaleSignInProgress progress;
    progress.update(true, "NeedsLogin", false, false);
    EXPECT_TRUE(progress.signingIn);
    // The steps share one object: this result depends on the sign-in begun above, not on these
    // arguments alone.
    progress.update(false, "Running", false, false);
    EXPECT_TRUE(progress.signingIn);  // may still finish after the browser closed
    // With the browser closed, a node that still needs a login ends the sign-in.
    progress.update(false, "NeedsLogin", false, false);
    EXPECT_FALSE(progress.signingIn);
    // Either of the last two arguments being true keeps the sign-in off, even with the browser
    // open.
    progress.update(true, "NeedsLogin", true, false);
    EXPECT_FALSE(progress.signingIn);
    progress.update(true, "NeedsLogin", false, true);
    EXPECT_FALSE(progress.signingIn);
}

TEST(TailnetColdStart, PhaseTable) {
    struct Case {
        bool expect;
        std::vector<std::pair<std::string, bool>> observed;
        Phase phase;
    };
    // Observations are applied in order to a fresh object. Once "Running" has led to the first
    // attempt, a later "Starting" does not go back, whereas "Stopped" ends the cold start for
    // good: a "Running" after it changes nothing. "Starting" counts even when no node was
    // expected, and a true flag beside it ends the phase.
    const Case cases[] = {
        {false, {{"Running", false}}, Phase::over},
        {true, {{"Running", false}}, Phase::firstAttempt},
        {true, {{"Starting", false}}, Phase::startingNode},
        {true, {{"NoState", false}, {"Running", false}}, Phase::firstAttempt},
        {true, {{"Starting", true}}, Phase::over},
        {true, {{"Stopped", false}}, Phase::over},
        {false, {{"Starting", false}}, Phase::startingNode},
        {true, {{"Running", false}, {"Starting", false}}, Phase::firstAttempt},
        {true, {{"Running", false}, {"Stopped", false}, {"Running", false}}, Phase::over},
    };
    for (const auto& row : cases) {
        TailnetColdStart start;
        if (row.expect) start.expectNode();
        for (const auto& [state, action] : row.observed) start.observe(state, action);
        EXPECT_EQ(start.phase, row.phase);
    }
    TailnetColdStart start;
    start.expectNode();
    EXPECT_TRUE(start.startingNode());
    start.observe("Running", false);
    EXPECT_TRUE(start.firstAttempt());
    start.end();
    EXPECT_EQ(start.phase, Phase::over);
    // Expecting a node again after the end does not reopen the cold start.
    start.expectNode();
    EXPECT_EQ(start.phase, Phase::over);
}

TEST(TailnetDiagnostics, LinesWriteShortestNumbers) {
    // The node line comes first, then the peer, then the log text unchanged. The floating-point
    // age -1 prints as "-1.0", while the byte counts print without a decimal part.
    TailnetDiagnostics diagnostics{12.5, "Running", "fra", {{"peer-a", true, "fra", false, -1, 10, 20}}, {"log line"}};
    EXPECT_EQ(diagnostics.lines(), (std::vector<std::string>{
                                       "node uptime=12.5 state=Running relay=fra",
                                       "peer id=peer-a online=true relay=fra direct=false handshakeAge=-1.0 rx=10 tx=20",
                                       "log line"}));
    // The fifth part of the diagnostics, the log lines, has no key here, and decoding throws
    // instead of assuming an empty list.
    EXPECT_THROW(TailnetDiagnostics::decode(R"({"uptime":1,"state":"s","relay":"r","peers":[]})"), KavriError);
}

TEST(NumberText, ShortestFormsReadBack) {
    // Whole values get ".0". Plain notation reaches down to 0.0001 and up to 1e15; 0.00001 and
    // 1e16 switch to an exponent of at least two digits.
    const std::pair<double, const char*> cases[] = {
        {3, "3.0"},       {12.5, "12.5"},     {-1, "-1.0"},       {0.1, "0.1"},
        {1e21, "1e+21"},  {0, "0.0"},         {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {100000, "100000.0"}, {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
        {1.0 / 3, "0.3333333333333333"}};
    for (auto [value, text] : cases) EXPECT_EQ(shortestNumberText(value), text);
}

}  // namespace
}  // namespace kavri
