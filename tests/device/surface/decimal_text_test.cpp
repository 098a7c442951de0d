/*
 * Checks shortestDecimal, which writes a double as the shortest text that still reads back as the
 * same value, and parseDecimal, which reads such texts and a few more forms.
 */
#include "KavriMac/device/surface/decimal_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavri {
namespace {

TEST(DecimalText, ShortestWithAFractionAndSmallExponents) {
    // 0.0001 is still written plainly, while the smaller 0.00009999 takes an exponent. Whole
    // numbers get ".0", but not before an exponent, as in 1e-05.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0.0"},
        {-0.0, "-0.0"},
        {1, "1.0"},
        {2, "2.0"},
        {-1, "-1.0"},
        {0.5, "0.5"},
        {-0.25, "-0.25"},
        {0.94, "0.94"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00009999, "9.999e-05"},
        {1e-05, "1e-05"},
        {-1.5e-05, "-1.5e-05"},
        {5e-324, "5e-324"},
        {1234567.0, "1234567.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shortestDecimal(value), text);
        auto back = parseDecimal(text);
        ASSERT_TRUE(back);
        // NaN does not equal itself, so it needs its own check.
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(*back));
        } else {
            EXPECT_EQ(*back, value);
            // -0.0 equals 0.0, so only the sign bit shows whether the minus was kept.
            EXPECT_EQ(std::signbit(*back), std::signbit(value));
        }
    }
}

TEST(DecimalText, ParsesWholeTextsOnly) {
    // A number too small to hold reads as 0 and one too large as infinity; neither counts as bad
    // text.
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"1", 1},
        {"+1.5", 1.5},
        {"-0.25", -0.25},
        {".5", 0.5},
        {"1e2", 100},
        {"0x1p3", 8},
        {"-0x10", -16},
        {"1e-400", 0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,2", std::nullopt},
        {"a", std::nullopt},
        {"0x", std::nullopt},
        {"1e", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_EQ(parseDecimal(text), value);
    }
    EXPECT_EQ(parseDecimal("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseDecimal("-1e400"), -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace kavri
