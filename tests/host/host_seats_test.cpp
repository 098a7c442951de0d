/*
 * Tests the seat table that decides which connections stay when a new one is admitted. Admission
 * first evicts seats of the same device, then whatever stands in the way of the limits of two
 * seats and one screen, and appends the newcomer at the end. The table therefore stays in arrival
 * order, which decides which input seat gives way and which one is primary when there is no
 * screen.
 */
#include "KavriMac/host/host_seats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kavri {
namespace {

using Seats = HostSeats<std::string>;
using Seat = Seats::Seat;
using Eviction = Seats::Eviction;

// Ids differ only in their last byte, so equal numbers give equal devices; numbers must stay
// within 0 to 255 to remain distinct.
Uuid device(int number) {
    Uuid id{};
    id.data[15] = static_cast<std::uint8_t>(number);
    return id;
}

constexpr auto screen = HostSeatRole::screen;
constexpr auto input = HostSeatRole::input;

TEST(HostSeats, AdmissionTable) {
    struct Row {
        const char* name;
        std::vector<Seat> before;
        Seat admitted;
        std::vector<Eviction> evictions;
        std::vector<Seat> after;
    };
    // The flag in an eviction is false when the seat's own device came back and true when another
    // device displaced it. A full table loses its oldest input, but an input arriving beside a
    // screen displaces the other input and leaves the screen alone. When device 2 returns as a
    // screen, its old seat B goes first with false, then screen A with true. Seats without a
    // device id are never taken for the same device, not even for each other.
    const std::vector<Row> rows{
        {"empty table", {}, {"A", device(1), screen}, {}, {{"A", device(1), screen}}},
        {"same device reconnects",
         {{"A", device(1), screen}},
         {"B", device(1), screen},
         {{"A", false}},
         {{"B", device(1), screen}}},
        {"new screen device",
         {{"A", device(1), screen}},
         {"B", device(2), screen},
         {{"A", true}},
         {{"B", device(2), screen}}},
        {"input beside screen",
         {{"A", device(1), screen}},
         {"B", device(2), input},
         {},
         {{"A", device(1), screen}, {"B", device(2), input}}},
        {"third input device",
         {{"A", device(1), input}, {"B", device(2), input}},
         {"C", device(3), input},
         {{"A", true}},
         {{"B", device(2), input}, {"C", device(3), input}}},
        {"input device beside a screen",
         {{"A", device(1), screen}, {"B", device(2), input}},
         {"C", device(3), input},
         {{"B", true}},
         {{"A", device(1), screen}, {"C", device(3), input}}},
        {"screen device with two inputs",
         {{"A", device(1), input}, {"B", device(2), input}},
         {"C", device(3), screen},
         {{"A", true}},
         {{"B", device(2), input}, {"C", device(3), screen}}},
        {"input device returns as screen",
         {{"A", device(1), screen}, {"B", device(2), input}},
         {"C", device(2), screen},
         {{"B", false}, {"A", true}},
         {{"C", device(2), screen}}},
        {"no identity never matches",
         {{"A", std::nullopt, input}},
         {"B", std::nullopt, input},
         {},
         {{"A", std::nullopt, input}, {"B", std::nullopt, input}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Seats seats(row.before);
        EXPECT_EQ(seats.admit(row.admitted.id, row.admitted.role, row.admitted.device), row.evictions);
        EXPECT_EQ(seats.seats(), row.after);
    }
}

TEST(HostSeats, NeverMoreThanTwoSeatsOrOneScreen) {
    Seats seats;
    // By the rules of the table above, the first four arrivals go like this: S0 and S1 share the
    // table, S2 displaces input S1, and S3 displaces screen S0, leaving S2 and S3.
    const std::vector<std::pair<HostSeatRole, std::optional<Uuid>>> arrivals{
        {screen, device(1)}, {input, device(2)}, {input, std::nullopt}, {screen, device(2)},
        {screen, std::nullopt}, {input, device(1)}, {input, device(1)}, {screen, device(3)},
    };
    int next = 0;
    for (const auto& [role, id] : arrivals) {
        std::string name = "S" + std::to_string(next++);
        SCOPED_TRACE(name);
        auto evictions = seats.admit(name, role, id);
        // A seat can have to go for two reasons, as S5 does when S6 arrives from the same device
        // with the same role, but it may be reported only once.
        for (std::size_t i = 0; i < evictions.size(); ++i) {
            for (std::size_t j = i + 1; j < evictions.size(); ++j) EXPECT_NE(evictions[i].id, evictions[j].id);
        }
        EXPECT_LE(seats.seats().size(), 2U);
        EXPECT_LE(std::count_if(seats.seats().begin(), seats.seats().end(),
                                [](const Seat& seat) { return seat.role == screen; }),
                  1);
        // The newcomer is always admitted, and always as the last seat.
        EXPECT_EQ(seats.seats().back().id, name);
    }
}

TEST(HostSeats, PrimaryAndScreen) {
    Seats empty;
    EXPECT_EQ(empty.primary(), nullptr);
    EXPECT_EQ(empty.screen(), nullptr);

    // The screen is primary even though the input came earlier.
    Seats mixed({{"A", device(1), input}, {"B", device(2), screen}});
    ASSERT_NE(mixed.primary(), nullptr);
    EXPECT_EQ(mixed.primary()->id, "B");
    EXPECT_EQ(mixed.screen()->id, "B");

    // Without a screen the oldest input is primary, while screen() has nothing to return.
    Seats inputs({{"A", device(1), input}, {"B", device(2), input}});
    EXPECT_EQ(inputs.primary()->id, "A");
    EXPECT_EQ(inputs.screen(), nullptr);
}

TEST(HostSeats, RemoveTakesEverySeatOfTheIdAndIgnoresUnknownOnes) {
    Seats seats({{"A", device(1), input}, {"B", device(2), screen}});
    // An unknown id must leave both seats in place.
    seats.remove("Z");
    EXPECT_EQ(seats.seats().size(), 2U);
    seats.remove("A");
    EXPECT_EQ(seats.seats(), (std::vector<Seat>{{"B", device(2), screen}}));
    EXPECT_EQ(seats.primary()->id, "B");
}

TEST(HostSeats, RoleTexts) {
    EXPECT_EQ(toString(screen), "screen");
    EXPECT_EQ(toString(input), "input");
    EXPECT_EQ(hostSeatRoleFromString("input"), input);
    // Parsing is case-sensitive, and unknown text gives no role instead of a default.
    EXPECT_EQ(hostSeatRoleFromString("Screen"), std::nullopt);
}

}  // namespace
}  // namespace kavri
