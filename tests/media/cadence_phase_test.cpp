#include "KavriMac/media/cadence_phase.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

// The next tick comes sooner only by what the capture waited beyond the target, and never by
// more than a step.
TEST(CadencePhaseTest, TheShiftIsTheWaitBeyondTheTargetUpToAStep) {
    struct Row {
        double waited;
        double shift;
    };
    const Row rows[] = {
        {0.0, 0.0},
        {CadencePhase::target, 0.0},
        {CadencePhase::target + 0.0004, 0.0004},
        {CadencePhase::target + CadencePhase::maximumStep, CadencePhase::maximumStep},
        {0.016, CadencePhase::maximumStep},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.waited);
        EXPECT_NEAR(CadencePhase::shift(row.waited), row.shift, 1e-12);
    }
}

}  // namespace
}  // namespace kavri
