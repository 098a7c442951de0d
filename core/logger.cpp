#include "core/logger.hpp"

#include <cstdio>
#include <mutex>

namespace kavri {
namespace {

std::mutex sinkLock;
Logger::Sink& installedSink() {
    static Logger::Sink sink;
    return sink;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
    }
    return "notice";
}

}  // namespace

void Logger::setSink(Sink sink) {
    std::lock_guard lock(sinkLock);
    installedSink() = std::move(sink);
}

void Logger::write(LogLevel level, std::string_view message) const {
    LogRecord record{level, subsystem_, category_, message};
    std::lock_guard lock(sinkLock);
    if (installedSink()) {
        installedSink()(record);
        return;
    }
    if (level == LogLevel::debug) return;
    std::fprintf(stderr, "%s [%s] %s: %.*s\n", subsystem_.c_str(), category_.c_str(), levelName(level),
                 static_cast<int>(message.size()), message.data());
}

}  // namespace kavri
