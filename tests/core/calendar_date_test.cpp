/*
 * Checks a date held as seconds since the first of 2001, its conversion to and from Unix seconds,
 * and its JSON form. The JSON value is a bare number, and the tests go through both nlohmann
 * document types because the conversion has to work for each. Reading anything but a finite number
 * must throw KavriError with one fixed text.
 */
#include "core/calendar_date.hpp"

#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace kavri {
namespace {

TEST(CalendarDate, CountsFromTheFirstOf2001) {
    EXPECT_DOUBLE_EQ(CalendarDate::fromUnixSeconds(978307200.0).sinceReferenceDate, 0.0);
    EXPECT_DOUBLE_EQ(CalendarDate::fromUnixSeconds(0).sinceReferenceDate, -978307200.0);
    // One day and a half second after the reference: 86400.5 + 978307200 = 978393600.5.
    EXPECT_DOUBLE_EQ(CalendarDate{86400.5}.unixSeconds(), 978393600.5);
    auto date = CalendarDate{100};
    EXPECT_DOUBLE_EQ(date.adding(25.5).sinceReferenceDate, 125.5);
    EXPECT_DOUBLE_EQ(date.adding(25.5).secondsSince(date), 25.5);
    EXPECT_DOUBLE_EQ(date.secondsSince(date.adding(3)), -3.0);
    EXPECT_LT(date, date.adding(0.001));
    EXPECT_EQ(date, CalendarDate{100});
    // The wall clock, not uptime: within a minute of time(2).
    EXPECT_NEAR(CalendarDate::now().unixSeconds(), static_cast<double>(std::time(nullptr)), 60.0);
}

TEST(CalendarDate, IsWrittenAndReadAsAPlainNumber) {
    nlohmann::json plain = CalendarDate{787654321.25};
    // The fraction .25 is exact in binary, so the written text shows no rounding digits.
    EXPECT_EQ(plain.dump(), "787654321.25");
    nlohmann::ordered_json ordered = CalendarDate{-12.5};
    EXPECT_EQ(ordered.dump(), "-12.5");
    EXPECT_DOUBLE_EQ(nlohmann::json::parse("787654321.25").get<CalendarDate>().sinceReferenceDate, 787654321.25);
    // A JSON integer is accepted as well as a float.
    EXPECT_DOUBLE_EQ(nlohmann::ordered_json::parse("42").get<CalendarDate>().sinceReferenceDate, 42.0);
}

TEST(CalendarDate, RefusesWhatIsNotAFiniteNumber) {
    const nlohmann::json cases[] = {nlohmann::json("787654321"), nlohmann::json(nullptr), nlohmann::json(true),
                                    nlohmann::json::array({1}), nlohmann::json(std::numeric_limits<double>::infinity()),
                                    nlohmann::json(std::nan(""))};
    for (const auto& value : cases) {
        // dump writes infinity and NaN as null, so the traces of those rows look like the one for
        // a real null.
        SCOPED_TRACE(value.dump());
        try {
            (void)value.get<CalendarDate>();
            ADD_FAILURE() << "accepted";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "Invalid date");
        }
        try {
            (void)nlohmann::ordered_json(value).get<CalendarDate>();
            ADD_FAILURE() << "accepted";
        } catch (const KavriError& error) {
            EXPECT_STREQ(error.what(), "Invalid date");
        }
    }
}

}  // namespace
}  // namespace kavri
