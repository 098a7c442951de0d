/*
 * Exercises a log of lost-session incidents that is kept in incidents.json and reloaded by the
 * next log built on the same folder. An incident is opened, gathers notes and node lines, and is
 * then closed as recovered or not; opening one already writes the file. The tests share a
 * temporary folder and a clock they move by hand, so elapsed times and stored bytes can be
 * compared exactly. They also pin the limits on count, text length and file size, and the layout
 * of the report.
 */
#include "KavriMac/device/values/incident_log.hpp"

#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

namespace kavri {
namespace {

class IncidentLogTest : public ::testing::Test {
protected:
    // The lambda reads the fixture's clock at the time of the call, so assigning to clock moves
    // time for logs that already exist. A second call opens the same file, which is how the tests
    // simulate a restart.
    IncidentLog log(int limit = 8, long maximumBytes = 200000) {
        return IncidentLog(folder, [this] { return clock; }, limit, maximumBytes);
    }
    // nodeAge and recoveredAfter are left as they are, so a test that needs one sets it before
    // opening.
    static SessionIncident incident(double lostAt, std::string loss = "link") {
        SessionIncident made;
        made.lostAt = CalendarDate{lostAt};
        made.sessionAge = 12.5;
        made.loss = std::move(loss);
        made.phase = "streaming";
        made.pathAtLoss = "wifi";
        return made;
    }
    std::string file() const {
        std::ifstream stream(folder / "incidents.json");
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    const testing::TemporaryFolder temporary{"kavri-incidents"};
    // Initialised from temporary, so it has to be declared after it.
    const std::filesystem::path folder = temporary.path();
    CalendarDate clock{1000};
};

TEST_F(IncidentLogTest, IncidentsRoundTripThroughTheFile) {
    {
        auto first = log();
        auto open = incident(990);
        // Lost at 990 with the clock at 1000, so the note below is stamped "+10.0"; closing at
        // 1003 gives a recovery time of 13 seconds.
        open.nodeAge = 3;
        first.open(open);
        first.note("reconnecting");
        first.attachNode({"node line"});
        clock = CalendarDate{1003};
        first.close(true);
    }
    auto reloaded = log();
    ASSERT_EQ(reloaded.incidents().size(), 1u);
    const auto& kept = reloaded.incidents()[0];
    EXPECT_EQ(kept.events, std::vector<std::string>{"+10.0 reconnecting"});
    EXPECT_EQ(kept.node, std::vector<std::string>{"node line"});
    EXPECT_EQ(kept.recoveredAfter, 13);
    EXPECT_EQ(kept.nodeAge, 3);
    // A second load gives an equal incident, so reading the file does not alter what it holds.
    EXPECT_EQ(kept, log().incidents()[0]);
}

// A number JSON cannot write keeps the file as it was, for every field that holds one.
TEST_F(IncidentLogTest, AnIncidentWithANonFiniteNumberLeavesTheStoredOnesInPlace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // One entry for each numeric field, each spoiling just that field of an otherwise good
    // incident.
    const std::function<void(SessionIncident&)> spoil[] = {
        [&](SessionIncident& made) { made.sessionAge = nan; },
        [&](SessionIncident& made) { made.lostAt = CalendarDate{infinity}; },
        [&](SessionIncident& made) { made.nodeAge = nan; },
        [&](SessionIncident& made) { made.recoveredAfter = -infinity; },
    };
    for (std::size_t row = 0; row < std::size(spoil); ++row) {
        SCOPED_TRACE(row);
        // Each row starts without a file, otherwise the incidents of the row before would be
        // loaded and the count of two would be wrong.
        std::filesystem::remove(folder / "incidents.json");
        {
            auto first = log();
            for (double lostAt : {980.0, 990.0}) {
                first.open(incident(lostAt));
                first.close(false);
            }
            // Taken after two good incidents were closed; the spoiled open must leave exactly
            // these bytes.
            const auto stored = file();
            auto bad = incident(995, "spoiled");
            spoil[row](bad);
            first.open(bad);
            EXPECT_EQ(file(), stored);
        }
        auto reloaded = log();
        ASSERT_EQ(reloaded.incidents().size(), 2u);
        EXPECT_EQ(reloaded.incidents()[0].lostAt, CalendarDate{980});
        EXPECT_EQ(reloaded.incidents()[1].lostAt, CalendarDate{990});
    }
}

TEST_F(IncidentLogTest, NotesAndCloseUseElapsedTimeNeverBelowZero) {
    auto incidents = log();
    incidents.open(incident(1000));
    // 12.34 seconds after the loss, which the note writes with one decimal as "+12.3".
    clock = CalendarDate{1012.34};
    incidents.note("late");
    // The clock now stands two seconds before the loss; the negative difference is written as
    // "+0.0".
    clock = CalendarDate{998};
    incidents.note("early");
    // The explicit time is 100 seconds before the loss, so the recovery time is held at 0. The
    // second incident is closed as not recovered and keeps no time at all.
    incidents.close(true, std::nullopt, CalendarDate{900});
    incidents.open(incident(2000));
    incidents.close(false);
    const auto& closed = incidents.incidents();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].events, (std::vector<std::string>{"+12.3 late", "+0.0 early"}));
    EXPECT_EQ(closed[0].recoveredAfter, 0);
    EXPECT_EQ(closed[1].recoveredAfter, std::nullopt);
}

TEST_F(IncidentLogTest, LimitsAndBounds) {
    // A limit above 8 is lowered to 8. A limit of 0 stores nothing, and not even an empty file
    // appears.
    EXPECT_EQ(log(20).limit(), 8);
    auto none = log(0);
    none.open(incident(1));
    EXPECT_FALSE(std::filesystem::exists(folder / "incidents.json"));

    auto one = log(1);
    one.open(incident(1, "old"));
    one.close(false);
    one.open(incident(2, "new"), randomUuid());  // full: one is open already? no, the old is closed
    EXPECT_TRUE(one.incidents().empty());        // the open one takes the only place

    auto bounded = log();
    auto big = incident(5, std::string(300, 'l'));
    bounded.open(big);
    // The loss was at 5 and the clock stands at 1000, so a note reads "+995.0 event 39"; the
    // checks below cut the text after the first space to ignore that stamp.
    for (int i = 0; i < 100; ++i) bounded.note("event " + std::to_string(i));
    std::vector<std::string> node200;
    for (int i = 0; i < 200; ++i) node200.push_back("old " + std::to_string(i));
    bounded.attachNode(node200);
    std::vector<std::string> fresh;
    for (int i = 0; i < 200; ++i) fresh.push_back("new " + std::to_string(i));
    bounded.attachNode(fresh);
    bounded.close(false);
    const auto& kept = bounded.incidents().back();
    EXPECT_EQ(kept.loss.size(), 120u);
    ASSERT_EQ(kept.events.size(), 80u);
    // Of 100 notes the first 40 and the last 40 stay: 0 to 39, then 60 to 99. The start and the
    // end of a long incident both survive and the middle goes.
    EXPECT_EQ(kept.events[39].substr(kept.events[39].find(' ') + 1), "event 39");
    EXPECT_EQ(kept.events[40].substr(kept.events[40].find(' ') + 1), "event 60");
    ASSERT_EQ(kept.node.size(), 300u);
    EXPECT_EQ(kept.node.front(), "old 50");
    EXPECT_EQ(kept.node[150], "new 50");
}

TEST_F(IncidentLogTest, TheSizeBoundDropsTheOldestAndAnEmptyListIsWrittenAsBrackets) {
    // 300 bytes cannot hold four incidents, so older ones drop out while the newest, lost at 3,
    // remains.
    auto small = log(8, 300);
    for (int i = 0; i < 4; ++i) {
        small.open(incident(i));
        small.close(false);
    }
    auto stored = nlohmann::json::parse(file());
    EXPECT_LT(stored.size(), 4u);
    EXPECT_EQ(stored.back()["lostAt"], 3);

    auto tiny = log(8, 10);
    // Ten bytes hold no incident, yet the write still takes place and replaces the earlier content
    // with an empty list.
    tiny.open(incident(1));
    EXPECT_EQ(file(), "[]");
}

// The bound is the largest file written: a list of exactly that size is kept whole, and "[]"
// needs two bytes. The file is the user's alone.
TEST_F(IncidentLogTest, TheSizeBoundIsInclusiveAndTheFileIsPrivate) {
    std::string whole;
    {
        auto measuring = log();
        measuring.open(incident(1));
        whole = file();
    }
    // The exact byte count of a list with one incident, measured from a real write, so the rows
    // below do not depend on the JSON layout.
    const long size = static_cast<long>(whole.size());
    struct Row {
        long maximumBytes;
        std::optional<std::string> written;  // none: no file
    };
    const Row rows[] = {{size, whole}, {size - 1, "[]"}, {2, "[]"}, {1, std::nullopt}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.maximumBytes);
        // Without this, a file from the row before would make the existence check of the one-byte
        // row fail.
        std::filesystem::remove(folder / "incidents.json");
        auto bounded = log(8, row.maximumBytes);
        bounded.open(incident(1));
        ASSERT_EQ(std::filesystem::exists(folder / "incidents.json"), row.written.has_value());
        if (!row.written) continue;
        EXPECT_EQ(file(), *row.written);
        EXPECT_EQ(std::filesystem::status(folder / "incidents.json").permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

TEST_F(IncidentLogTest, ALoadIgnoresOversizedOrBrokenFilesAndKeepsTheLastEight) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < 12; ++i) {
        list.push_back({{"lostAt", i}, {"sessionAge", 1}, {"loss", "l"}, {"phase", "p"}, {"pathAtLoss", "w"},
                        {"events", nlohmann::json::array()}, {"node", nlohmann::json::array()}});
    }
    // The unnamed stream closes at the end of the statement, so the text is on disk before log()
    // reads it. Of entries 0 to 11 the last eight stay, which makes 4 the first.
    std::ofstream(folder / "incidents.json") << list.dump();
    auto loaded = log();
    ASSERT_EQ(loaded.incidents().size(), 8u);
    EXPECT_EQ(loaded.incidents().front().lostAt.sinceReferenceDate, 4);

    // One byte more than the default bound of 200000.
    std::ofstream(folder / "incidents.json") << std::string(200001, ' ');
    EXPECT_TRUE(log().incidents().empty());
    // The entry lacks the other fields, and the load then yields no incidents instead of a partly
    // filled one.
    std::ofstream(folder / "incidents.json") << R"([{"lostAt":1}])";
    EXPECT_TRUE(log().incidents().empty());
}

TEST_F(IncidentLogTest, ReportListsNewestFirstWithShortestNumbers) {
    auto incidents = log();
    auto first = incident(0);
    first.sessionAge = 3;
    incidents.open(first);
    // The third argument replaces the clock: 12.5 seconds after a loss at 0, although the clock
    // stands at 1000.
    incidents.close(true, std::nullopt, CalendarDate{12.5});
    auto second = incident(60);
    second.nodeAge = 4;
    incidents.open(second);
    // The second incident is still open, yet it is reported, ahead of the closed one and without a
    // recoveredAfter line. Dates count seconds from the start of 2001 in UTC, so 60 prints as
    // 00:01:00. Whole numbers get ".0", and a missing nodeAge reads "unknown".
    std::string report = incidents.report("header");
    EXPECT_EQ(report,
              "header\n"
              "lostAt: 2001-01-01T00:01:00Z\n"
              "sessionAge: 12.5; nodeAge: 4.0\n"
              "loss: link; phase: streaming; path: wifi\n"
              "lostAt: 2001-01-01T00:00:00Z\n"
              "sessionAge: 3.0; nodeAge: unknown\n"
              "loss: link; phase: streaming; path: wifi\n"
              "recoveredAfter: 12.5");
}

}  // namespace
}  // namespace kavri
