/*
 * Checks where a log call ends up. Logger objects carry a subsystem and a category, while the sink
 * is one setting shared by them all, so a record from each logger reaches the sink that is
 * installed at that moment. Without a sink, notices and errors go to standard error and debug
 * messages are dropped.
 */
#include "core/logger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavri {
namespace {

struct Seen {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
};

class LoggerTest : public ::testing::Test {
protected:
    // The sinks capture locals of a test body by reference, so none may stay installed for the
    // next test.
    void TearDown() override { Logger::setSink(nullptr); }
};

TEST_F(LoggerTest, HandsEveryLevelToTheSinkWithItsNames) {
    std::vector<Seen> seen;
    Logger::setSink([&](const LogRecord& record) {
        // The names and the message are copied into strings, so the checks after the calls do not
        // rely on the record.
        seen.push_back({record.level, std::string(record.subsystem), std::string(record.category),
                        std::string(record.message)});
    });
    Logger logger("orbitlane.kavri.host", "session");
    logger.debug("one");
    logger.notice("two");
    logger.error("three");
    ASSERT_EQ(seen.size(), 3U);
    const LogLevel levels[] = {LogLevel::debug, LogLevel::notice, LogLevel::error};
    const char* messages[] = {"one", "two", "three"};
    for (std::size_t index = 0; index < seen.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(seen[index].level, levels[index]);
        EXPECT_EQ(seen[index].subsystem, "orbitlane.kavri.host");
        EXPECT_EQ(seen[index].category, "session");
        EXPECT_EQ(seen[index].message, messages[index]);
    }
}

// A sink that logs, or replaces itself, runs without the logger's lock.
TEST_F(LoggerTest, ASinkMayLogAndReplaceItself) {
    std::vector<std::string> seen;
    Logger inner("orbitlane.kavri.host", "sink");
    Logger::setSink([&](const LogRecord& record) {
        seen.emplace_back(record.message);
        // The category check ends the recursion: the inner notice enters this same sink with
        // category "sink" and is not logged about again.
        if (record.category != "sink") inner.notice("about " + std::string(record.message));
        // The inner notice has already run, so "about last" still reaches the old sink and "after"
        // is the first message for the new one.
        if (record.message == "last") Logger::setSink([&](const LogRecord& next) { seen.emplace_back("new " + std::string(next.message)); });
    });
    Logger logger("orbitlane.kavri.host", "session");
    logger.notice("first");
    logger.notice("last");
    logger.notice("after");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "about first", "last", "about last", "new after"}));
}

TEST_F(LoggerTest, WritesNoticesAndErrorsToStandardErrorWithoutASink) {
    Logger logger("orbitlane.kavri.host", "session");
    ::testing::internal::CaptureStderr();
    logger.debug("hidden");
    logger.notice("shown");
    logger.error("failed");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "orbitlane.kavri.host [session] notice: shown\n"
              "orbitlane.kavri.host [session] error: failed\n");
}

}  // namespace
}  // namespace kavri
