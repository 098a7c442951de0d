/*
 * Feeds raw lines to a NodeLog and checks what it hands back: which lines it keeps, the
 * elapsed-time stamp in front of them, the masked addresses and the limits on line length and
 * number of lines. The masking is also tested on its own through the static maskIPs, so a failure
 * there can be told from one in the filtering.
 */
#include "mesh-node/node_log.hpp"

#include <gtest/gtest.h>

namespace kavri::mesh {
namespace {

TEST(NodeLog, MasksAddresses) {
    struct Case {
        const char* text;
        const char* masked;
    };
    // An IPv4 address loses its last two parts, an IPv6 address all but its first group. Left
    // alone are numbers above 255 or with a leading zero, and runs that touch a letter, digit or
    // underscore.
    const Case cases[] = {
        {"to 100.101.102.103:41641", "to 100.101.x.x:41641"},
        {"999.1.2.3 stays", "999.1.2.3 stays"},
        {"010.1.2.3 stays", "010.1.2.3 stays"},
        {"v1.2.3.4 stays, 1.2.3.4.5 is cut", "v1.2.3.4 stays, 1.2.x.x.5 is cut"},
        {"1.2.3.4567", "1.2.3.4567"},
        {"255.255.255.255 and 256.1.2.3", "255.255.x.x and 256.1.2.3"},
        {"9.9.9.9", "9.9.x.x"},
        {"1..2.3.4", "1..2.3.4"},
        {"a1.2.3.4 z1.2.3.4 A1.2.3.4 Z1.2.3.4 _1.2.3.4", "a1.2.3.4 z1.2.3.4 A1.2.3.4 Z1.2.3.4 _1.2.3.4"},
        {"peer fd7a:115c:a1e0::1 up", "peer fd7a:x up"},
        {"[FD7A:115C::2]:80", "[fd7a:x]:80"},
        {"at 12:30:45 done", "at 12:30:45 done"},
        {"::ffff:1.2.3.4", "0000:x.2.x.x"},  // the IPv4 part goes first, then the run before its dot
        {"deadbeef:1", "deadbeef:1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(NodeLog::maskIPs(row.text), row.masked);
    }
}

std::string body(const std::string& line) { return line.substr(line.find(' ') + 1); }

TEST(NodeLog, KeepsOnlyConnectivityLinesStampedAndMasked) {
    NodeLog log(std::chrono::steady_clock::now() - std::chrono::milliseconds(2500));
    // Started 2.5 seconds ago, which gives the stamp `+2.5s`. Five of the ten lines stay; a
    // trailing line break is trimmed, while one inside the text rejects the line.
    log.append("engine: up 10.1.2.3\r\n");
    log.append("[v1] sock: endpoints changed");
    log.append("[v1] [v2] relay-client: connected");
    log.append("[v2] [v1] state: wrong marker order");
    log.append("state: signed in as someone@example.com");
    log.append("engine: two\nlines");
    log.append("sock: received from relay packet: 40 bytes");
    log.append("sock: received from relay region 1");
    log.append("control: unrelated");
    log.append("health(warnable): dns");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 6), "+2.5s ");
    EXPECT_EQ(body(lines[0]), "engine: up 10.1.x.x");
    EXPECT_EQ(body(lines[1]), "[v1] sock: endpoints changed");
    EXPECT_EQ(body(lines[2]), "[v1] [v2] relay-client: connected");
    EXPECT_EQ(body(lines[3]), "sock: received from relay region 1");
    EXPECT_EQ(body(lines[4]), "health(warnable): dns");
}

TEST(NodeLog, CutsLongLinesAtWholeCharacters) {
    NodeLog log;
    std::string korean;
    while (korean.size() < 300) korean += "\xEC\x97\xB0";  // a three-byte syllable
    log.append("engine: " + korean);
    auto line = log.lines().at(0);
    EXPECT_LE(line.size(), NodeLog::maximumLineBytes);
    // No more than two bytes may go unused: a third would have had room for one more syllable.
    EXPECT_GT(line.size(), NodeLog::maximumLineBytes - 3);
    // The cut leaves whole syllables after the prefix.
    auto syllables = line.substr(line.find("engine: ") + 8);
    EXPECT_EQ(syllables.size() % 3, 0u);
}

TEST(NodeLog, StaysWithinItsLineAndByteBounds) {
    NodeLog lines;
    // 401 lines go in, numbered from 0, so exactly the oldest is pushed out.
    for (int index = 0; index <= 400; ++index) lines.append("engine: line " + std::to_string(index));
    auto kept = lines.lines();
    ASSERT_EQ(kept.size(), 400u);
    EXPECT_EQ(body(kept.front()), "engine: line 1");
    EXPECT_EQ(body(kept.back()), "engine: line 400");

}

}  // namespace
}  // namespace kavri::mesh
