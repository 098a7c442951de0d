/*
 * Keeps what a client session reports through its connection observer in plain public fields, one
 * for each kind of report, without any locking. The order holds within a kind but not between
 * kinds, as they go to separate fields.
 */
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KavriMac/device/session/client_connection_observer.hpp"

namespace kavri::testing {

// Everything a session told of its connection, in order, for the test to read on the session
// queue's thread.
struct ConnectionRecord : ClientConnectionObserver {
    void status(const std::string& status) override { statuses.push_back(status); }
    void linkEvent(const ClientLinkEvent& event) override { events.push_back(event); }
    // Replaces the former set, so the field shows the latest report and not a history.
    void capabilities(const std::set<std::string>& capabilities) override { hostCapabilities = capabilities; }
    void replaced(const std::string& text) override { replacedTexts.push_back(text); }
    void removed() override { ++removals; }
    void directEnrolled(const Uuid& host) override { enrolledHosts.push_back(host); }
    void stats(double roundTrip, std::int64_t videoBits) override { roundTrips.emplace_back(roundTrip, videoBits); }

    // Counts over the whole record, so a test that wants events from one phase has to compare with
    // an earlier count.
    int count(ClientLinkEvent::Kind kind) const {
        int seen = 0;
        for (const auto& event : events) seen += event.kind == kind ? 1 : 0;
        return seen;
    }

    std::vector<std::string> statuses;
    std::vector<ClientLinkEvent> events;
    std::set<std::string> hostCapabilities;
    std::vector<std::string> replacedTexts;
    int removals = 0;
    std::vector<Uuid> enrolledHosts;
    std::vector<std::pair<double, std::int64_t>> roundTrips;
};

}  // namespace kavri::testing
