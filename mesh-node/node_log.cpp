/*
 * Keeps a bounded in-memory log of a chosen subset of the mesh library's messages, with IP
 * addresses shortened. A message passes through fixed steps: trailing line ends go, unwanted texts
 * are dropped, then the line is stamped with the uptime, masked, cut to length and stored.
 * Filtering and masking work on local data; the lock covers only the entry queue and its byte
 * count. When a limit is passed, the oldest entries go first.
 */
#include "mesh-node/node_log.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace kavri::mesh {
namespace {

// The mesh library's texts from its socket layer, tunnel engine, WireGuard device, relay client
// (the second also covers its HTTP transport), network check report, link monitor, health
// warnings, backend state changes and tailnet dialer.
constexpr std::array<std::string_view, 10> keptPrefixes = {
    "sock: ",           "engine: ",         "wgdev: ",   "relay-client: http: ", "relay-client",
    "netcheck: [v1] report: ", "linkmon: ", "health(", "state: ",              "tailnet-dial: ",
};
// The socket layer's notice for each packet that came through a relay.
constexpr std::string_view relayPacketNotice = "sock: received from relay";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isWordByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexOrColon(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
}

// Four groups of one to three digits bounded by word boundaries, at `start`; its length or 0.
std::size_t ipv4RunAt(std::string_view text, std::size_t start, bool& parses) {
    std::size_t at = start;
    parses = true;
    for (int group = 0; group < 4; ++group) {
        std::size_t digits = 0;
        while (at + digits < text.size() && isDigit(text[at + digits])) ++digits;
        if (digits == 0 || digits > 3) return 0;
        auto field = text.substr(at, digits);
        // A group such as 256 or 01 clears parses but the length is still returned, so the caller
        // can step over the whole run. At most three digits reach stoi, which keeps it in range.
        if ((digits > 1 && field[0] == '0') || std::stoi(std::string(field)) > 255) parses = false;
        at += digits;
        if (group < 3) {
            if (at >= text.size() || text[at] != '.') return 0;
            ++at;
        }
    }
    if (at < text.size() && isWordByte(text[at])) return 0;
    return at - start;
}

std::string maskIPv4(std::string_view text) {
    std::string out;
    for (std::size_t index = 0; index < text.size();) {
        bool boundary = index == 0 || !isWordByte(text[index - 1]);
        bool parses = false;
        std::size_t length = boundary && isDigit(text[index]) ? ipv4RunAt(text, index, parses) : 0;
        if (length > 0 && parses) {
            auto run = text.substr(index, length);
            auto second = run.find('.', run.find('.') + 1);
            out.append(run.substr(0, second));
            out += ".x.x";
            index += length;
        } else if (length > 0) {
            out.append(text.substr(index, length));
            index += length;
        } else {
            // Skip the rest of a word so that no run starts inside one.
            std::size_t end = index + 1;
            if (isWordByte(text[index]))
                while (end < text.size() && isWordByte(text[end])) ++end;
            out.append(text.substr(index, end - index));
            index = end;
        }
    }
    return out;
}

std::string maskIPv6(std::string_view text) {
    std::string out;
    for (std::size_t index = 0; index < text.size();) {
        if (!isHexOrColon(text[index])) {
            out += text[index++];
            continue;
        }
        std::size_t end = index;
        while (end < text.size() && isHexOrColon(text[end])) ++end;
        auto run = std::string(text.substr(index, end - index));
        index = end;
        unsigned char address[16];
        // The colon count spares plain hex words the parse; a clock time such as 12:34:56 gets
        // past it but is refused by inet_pton. The group is printed from the parsed bytes, so
        // fd7a:115c::1 becomes fd7a:x and ::1 becomes 0000:x.
        if (std::count(run.begin(), run.end(), ':') >= 2 && ::inet_pton(AF_INET6, run.c_str(), address) == 1) {
            char group[8];
            std::snprintf(group, sizeof group, "%02x%02x", address[0], address[1]);
            out += group;
            out += ":x";
        } else {
            out += run;
        }
    }
    return out;
}

bool validUTF8(std::string_view text) {
    for (std::size_t index = 0; index < text.size();) {
        auto byte = static_cast<unsigned char>(text[index]);
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || index + length > text.size()) return false;
        // Keeps the lead byte's payload bits: for length 3 the mask is 0x7f >> 3 = 0x0f.
        std::uint32_t point = length == 1 ? byte : byte & (0x7f >> length);
        for (std::size_t next = 1; next < length; ++next) {
            auto continuation = static_cast<unsigned char>(text[index + next]);
            if ((continuation >> 6) != 0x2) return false;
            point = (point << 6) | (continuation & 0x3f);
        }
        // Indexed by length, to refuse overlong forms: C0 80 decodes to 0, below the 0x80 that two
        // bytes need.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
        index += length;
    }
    return true;
}

}  // namespace

std::string NodeLog::maskIPs(std::string_view text) { return maskIPv6(maskIPv4(text)); }

double NodeLog::uptime(std::chrono::steady_clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count();
}

void NodeLog::append(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    // Multi-line texts and texts with account or mail names are never kept.
    if (message.find_first_of("\r\n@") != std::string::npos) return;
    // Level marks are stripped for matching only; the stored line keeps them.
    std::string_view matched = message;
    if (startsWith(matched, "[v1] ")) matched.remove_prefix(5);
    if (startsWith(matched, "[v2] ")) matched.remove_prefix(5);
    bool kept = false;
    for (auto prefix : keptPrefixes) kept = kept || startsWith(matched, prefix);
    if (!kept) return;
    if (startsWith(matched, relayPacketNotice) && matched.find(" packet:") != std::string_view::npos) return;

    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "+%.1fs ", uptime());
    // Masking comes before the cut, as a shortened address might no longer match.
    std::string line = stamp + maskIPs(message);
    if (line.size() > maximumLineBytes) {
        // Steps back to the longest prefix that is valid UTF-8, so the cut does not split a
        // character.
        std::size_t length = maximumLineBytes;
        while (length > 0 && !validUTF8(std::string_view(line).substr(0, length))) --length;
        line.resize(length);
    }

    std::lock_guard lock(mutex_);
    bytes_ += line.size();
    entries_.push_back(std::move(line));
    // bytes_ must stay the sum of the entry sizes, so each removal subtracts the size before it
    // pops.
    while (entries_.size() > maximumEntries || bytes_ > maximumBytes) {
        bytes_ -= entries_.front().size();
        entries_.pop_front();
    }
}

std::vector<std::string> NodeLog::lines() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

}  // namespace kavri::mesh
