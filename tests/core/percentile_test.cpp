/*
 * Checks percentile on unsorted, single-value and empty input.
 */
#include "core/percentile.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(Percentile, NearestRankOfTheSortedValues) {
    const std::vector<double> values{40, 10, 30, 20, 50};
    // Sorted indexes run from 0 to 4: 0.62 * 4 = 2.48 selects index 2, 0.63 * 4 = 2.52 index 3.
    const struct {
        double fraction;
        double expected;
    } cases[] = {{0.0, 10}, {0.5, 30}, {0.62, 30}, {0.63, 40}, {0.95, 50}, {1.0, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(percentile(values, c.fraction), c.expected);
    }
    EXPECT_EQ(percentile({}, 0.5), 0);
    EXPECT_EQ(percentile({7}, 0.95), 7);
}

}  // namespace
}  // namespace kavri
