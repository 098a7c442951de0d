#include "core/logger.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace kavri {
namespace {

std::mutex sinkLock;
// Shared so that a writer can call the sink outside the lock while another thread replaces it.
std::shared_ptr<const Logger::Sink>& installedSink() {
    static std::shared_ptr<const Logger::Sink> sink;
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
    auto shared = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sinkLock);
    installedSink() = std::move(shared);
}

void Logger::write(LogLevel level, std::string_view message) const {
    LogRecord record{level, subsystem_, category_, message};
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(sinkLock);
        sink = installedSink();
    }
    // Called unlocked: a sink may log itself, or install another sink.
    if (sink) {
        (*sink)(record);
        return;
    }
    if (level == LogLevel::debug) return;
    std::fprintf(stderr, "%s [%s] %s: %.*s\n", subsystem_.c_str(), category_.c_str(), levelName(level),
                 static_cast<int>(message.size()), message.data());
}

}  // namespace kavri
