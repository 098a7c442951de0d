#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kavri {

enum class LogLevel { debug, notice, error };

struct LogRecord {
    LogLevel level;
    std::string_view subsystem;
    std::string_view category;
    std::string_view message;
};

// A logger with a subsystem and a category. It takes finished texts only: callers pass the
// handful of public values they mean to show, so keys and secrets never reach it.
class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void notice(std::string_view message) const { write(LogLevel::notice, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }

    // Where records go; standard error by default. Tests install their own to read them. A sink
    // is called without any lock held, on the thread that logs; one that a writer fetched just
    // before it was replaced still runs for that record.
    using Sink = std::function<void(const LogRecord&)>;
    static void setSink(Sink sink);

private:
    void write(LogLevel level, std::string_view message) const;

    std::string subsystem_;
    std::string category_;
};

}  // namespace kavri
