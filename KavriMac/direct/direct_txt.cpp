/*
 * Builds and reads the TXT record of a direct host, and reduces an endpoint to the text that
 * identifies its source. Building throws on bad values, whereas reading drops a bad record without
 * an error, so one malformed advertisement does not hide the other hosts. Nothing here keeps state
 * between calls.
 */
#include "KavriMac/direct/direct_txt.hpp"

#include "core/hex.hpp"
#include "core/kavri_error.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kavri {
namespace {

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte, so a cut never
// runs past the text.
std::size_t sequenceLength(unsigned char lead) {
    // Testing from the highest bound down makes one comparison per length enough: 0xE2 fails the
    // first test and gives 3. Continuation bytes, 0x80 to 0xBF, fall through to 1.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::optional<std::uint16_t> strictPort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    // Leading zeros are digits like any other; the value stops growing once it is out of range.
    for (char character : text) {
        if (character < '0' || character > '9') return std::nullopt;
        // The guard keeps the sum within 32 bits: the largest result is 65535 * 10 + 9 = 655359.
        // Later characters are still checked to be digits, so "70000x" fails on the letter and
        // "70000" on the range.
        if (value <= 0xFFFF) value = value * 10 + static_cast<std::uint32_t>(character - '0');
    }
    if (value == 0 || value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The pointer refers into the record and stays valid only while that entry exists; null means the
// key is absent.
const std::string* field(const DirectTXT::Record& txt, const char* key) {
    auto found = txt.find(key);
    return found == txt.end() ? nullptr : &found->second;
}

}  // namespace

std::string DirectTXT::displayName(std::string_view name) {
    std::size_t end = 0;
    while (end < name.size()) {
        // The minimum keeps a sequence cut off at the end of the text within bounds. After 62
        // ASCII bytes, a two-byte character would end at 64, so the loop stops and the name keeps
        // 62 bytes.
        std::size_t next = std::min(name.size(), end + sequenceLength(static_cast<unsigned char>(name[end])));
        if (next > maximumNameBytes) break;
        end = next;
    }
    return std::string(name.substr(0, end));
}

DirectTXT::Record DirectTXT::record(const Uuid& id, std::string_view name, std::string_view os, bool standby,
                                    std::optional<std::uint16_t> pairingPort) {
    std::string shown = displayName(name);
    // An empty optional does not equal 0, so a missing pairing port passes and only an explicit
    // zero is refused.
    if (shown.empty() || !knownSystem(os) || pairingPort == std::uint16_t{0})
        throw KavriError::invalid("Invalid direct advertisement");
    Record txt{{"v", "1"}, {"id", uuidLowerText(id)}, {"n", shown}, {"os", std::string(os)},
               {"st", standby ? "standby" : "ready"}};
    if (pairingPort) txt["pp"] = std::to_string(*pairingPort);
    return txt;
}

std::optional<DirectHost> DirectTXT::parse(const Record& txt, const NetworkEndpoint& endpoint,
                                           const std::set<Uuid>& pairedIDs) {
    const std::string* version = field(txt, "v");
    const std::string* idText = field(txt, "id");
    const std::string* name = field(txt, "n");
    const std::string* os = field(txt, "os");
    const std::string* state = field(txt, "st");
    // Only the known keys are looked up; additional ones do not invalidate a record.
    if (!version || *version != "1" || !idText || !name || !os || !state) return std::nullopt;
    auto id = parseUuid(*idText);
    // Comparing with the regenerated text refuses upper-case spellings, so an id has one accepted
    // form.
    if (!id || uuidLowerText(*id) != *idText) return std::nullopt;
    if (name->empty() || name->size() > maximumNameBytes || !knownSystem(*os)) return std::nullopt;
    if (*state != "ready" && *state != "standby") return std::nullopt;
    std::optional<std::uint16_t> pairingPort;
    // A missing port means no pairing is offered, but a malformed one rejects the whole record.
    if (const std::string* port = field(txt, "pp")) {
        pairingPort = strictPort(*port);
        if (!pairingPort) return std::nullopt;
    }
    return DirectHost{*id, *name, *os, *state == "standby", endpoint, pairingPort, pairedIDs.contains(*id)};
}

std::vector<DirectHost> DirectTXT::parse(const std::vector<std::pair<Record, NetworkEndpoint>>& records,
                                         const std::set<Uuid>& pairedIDs) {
    std::vector<DirectHost> hosts;
    for (const auto& [txt, endpoint] : records)
        if (auto host = parse(txt, endpoint, pairedIDs)) hosts.push_back(std::move(*host));
    // Entries that share an id are kept, in the order they came in.
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const DirectHost& a, const DirectHost& b) { return uuidText(a.id) < uuidText(b.id); });
    return hosts;
}

std::string DirectSourceAddress::key(const NetworkEndpoint& endpoint) {
    std::string host = endpoint.host;
    // The length test also protects front and back from an empty string.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A zone ("%en0") names the interface, not the peer.
    std::string address = host.substr(0, host.find('%'));
    std::array<std::uint8_t, 16> bytes{};
    // Text that is not IPv6, such as an IPv4 address or a host name, is its own key.
    if (inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return host;
    static constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An IPv4 peer seen through an IPv6 socket arrives as ten zero bytes, two 0xFF bytes and its
    // four address bytes. Writing those four in dotted form gives it the same key as a plain IPv4
    // connection.
    if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), bytes.begin())) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
        return text;
    }
    // Eight bytes become 16 hex digits. The lower half is left out, so a peer changing its address
    // within one /64 keeps its key.
    return "ipv6/64:" + hexLower(std::span<const std::uint8_t>(bytes.data(), 8));
}

}  // namespace kavri
