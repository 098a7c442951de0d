// A device's stored clipboard history far over its limit, as an old or damaged file may hold one:
// how long reading it takes, how many entries the read keeps, and how long the first add after
// the read takes (the step that used to trim the whole file one entry at a time).
#include "KavriMac/clipboard/clip_history.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace kavri;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    long count = 50000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--entries") == 0) count = std::atol(argv[i + 1]);
    }
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (long index = 0; index < count; ++index) {
        // About 130 bytes an entry, as short copied texts are.
        entries.push_back(ClipEntry::make(ClipEntry::Source::iPad, "copied text " + std::to_string(index)));
    }
    const std::string stored = nlohmann::ordered_json{{"entries", entries}}.dump();

    auto start = Clock::now();
    auto history = ClipHistory::decode(stored);
    const double readSeconds = secondsSince(start);
    const auto kept = history.entries.size();

    start = Clock::now();
    auto trimmed = history.add(ClipEntry::make(ClipEntry::Source::iPad, "new copy"));
    const double addSeconds = secondsSince(start);

    std::printf("{\"benchmark\":\"clip-history\",\"entries\":%ld,\"file_mb\":%.1f,\"read_s\":%.3f,\"kept\":%zu,"
                "\"first_add_s\":%.6f,\"trimmed\":%zu}\n",
                count, static_cast<double>(stored.size()) / 1e6, readSeconds, kept, addSeconds, trimmed.size());
    return 0;
}
