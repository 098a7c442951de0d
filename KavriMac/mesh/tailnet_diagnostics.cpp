/*
 * Decodes the node's diagnostics and turns them into display lines. decode() fills a local record
 * key by key and throws at the first fault, so a caller gets a full record or none; lines() then
 * only formats the stored values.
 */
#include "KavriMac/mesh/tailnet_diagnostics.hpp"

#include "core/number_text.hpp"
#include "core/strict_json.hpp"

namespace kavri {

TailnetDiagnostics TailnetDiagnostics::decode(std::string_view json) {
    const StrictJson reader("Invalid diagnostics");
    auto document = reader.parse(json);
    const auto& object = reader.object(document);
    TailnetDiagnostics record;
    record.uptime = reader.number(reader.need(object, "uptime"));
    record.state = reader.text(reader.need(object, "state"));
    record.relay = reader.text(reader.need(object, "relay"));
    const auto& peers = reader.need(object, "peers");
    // Without this check the loop would also accept an object, whose values it would visit as if
    // they were peers.
    if (!peers.is_array()) throw reader.failure();
    for (const auto& item : peers) {
        const auto& entry = reader.object(item);
        Peer peer;
        peer.id = reader.text(reader.need(entry, "id"));
        peer.online = reader.boolean(reader.need(entry, "online"));
        peer.relay = reader.text(reader.need(entry, "relay"));
        peer.direct = reader.boolean(reader.need(entry, "direct"));
        peer.handshakeAge = reader.number(reader.need(entry, "handshakeAge"));
        peer.rx = reader.integer(reader.need(entry, "rx"));
        peer.tx = reader.integer(reader.need(entry, "tx"));
        record.peers.push_back(std::move(peer));
    }
    const auto& log = reader.need(object, "log");
    if (!log.is_array()) throw reader.failure();
    // One entry that is not text fails the whole record.
    for (const auto& line : log) record.log.push_back(reader.text(line));
    return record;
}

// The count is 1 + peers + log entries: two peers and three log entries make six lines.
std::vector<std::string> TailnetDiagnostics::lines() const {
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    std::vector<std::string> out;
    out.push_back("node uptime=" + shortestNumberText(uptime) + " state=" + state + " relay=" + relay);
    for (const auto& peer : peers) {
        // For online true, direct false, rx 10 and tx 20 the line has "online=true" and
        // "direct=false" and ends in "rx=10 tx=20".
        out.push_back("peer id=" + peer.id + " online=" + flag(peer.online) + " relay=" + peer.relay +
                      " direct=" + flag(peer.direct) + " handshakeAge=" + shortestNumberText(peer.handshakeAge) +
                      " rx=" + std::to_string(peer.rx) + " tx=" + std::to_string(peer.tx));
    }
    out.insert(out.end(), log.begin(), log.end());
    return out;
}

}  // namespace kavri
