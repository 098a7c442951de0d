/*
 * Decides which Mac a party may use and how each Mac is shown to it. MacClaims maps a Mac's id to
 * its one holder; reserve and settle change that map, and the other methods read it from the view
 * of the holder passed in. HostDiscovery picks a Mac without looking at claims.
 */
#pragma once

#include "KavriMac/mesh/remote_mac.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavri {

struct HostDiscovery {
    // The one online Mac that is not in standby, when there is exactly one.
    static std::optional<RemoteMac> automaticHost(const std::vector<RemoteMac>& macs) {
        std::optional<RemoteMac> found;
        for (const auto& mac : macs) {
            if (!mac.online || mac.standby.value_or(false)) continue;
            // A second candidate makes the choice ambiguous, so there is none. An unknown standby
            // state counts as not in standby.
            if (found) return std::nullopt;
            found = mac;
        }
        return found;
    }
};

enum class MacRowState { available, current, connecting, heldElsewhere, offline, standby, launching };

inline bool choosable(MacRowState state) {
    return state == MacRowState::available || state == MacRowState::current || state == MacRowState::standby;
}

struct MacRow {
    RemoteMac mac;
    MacRowState state = MacRowState::available;
    bool operator==(const MacRow&) const = default;
};

// Which party of the device application holds which Mac, so that no two take the same one.
template <typename Holder>
class MacClaims {
public:
    // A holder's own claim does not count as taken, so asking or reserving again for the same Mac
    // succeeds.
    bool taken(const std::string& mac, const Holder& holder) const {
        auto found = holders_.find(mac);
        return found != holders_.end() && !(found->second == holder);
    }

    std::vector<RemoteMac> free(const std::vector<RemoteMac>& macs, const Holder& holder) const {
        std::vector<RemoteMac> result;
        for (const auto& mac : macs) {
            if (!taken(mac.id, holder)) result.push_back(mac);
        }
        return result;
    }

    bool allHeldElsewhere(const std::vector<RemoteMac>& macs, const Holder& holder) const {
        // Stays false for an empty list or when all Macs are offline, so the answer then is no.
        bool anyOnline = false;
        for (const auto& mac : macs) {
            if (!mac.online) continue;
            anyOnline = true;
            if (!taken(mac.id, holder)) return false;
        }
        return anyOnline;
    }

    // Leaves the holder's other claims in place, so it can hold its present Mac and the next one
    // at once until settle clears them.
    bool reserve(const std::string& mac, const Holder& holder) {
        if (taken(mac, holder)) return false;
        holders_.insert_or_assign(mac, holder);
        return true;
    }

    // Drops every claim of `holder`, then claims `mac` when nobody else holds it.
    void settle(const Holder& holder, const std::optional<std::string>& mac) {
        // The old claims go even when `mac` turns out to be held by another, which leaves `holder`
        // with none.
        std::erase_if(holders_, [&](const auto& claim) { return claim.second == holder; });
        if (mac && !taken(*mac, holder)) holders_.insert_or_assign(*mac, holder);
    }

    std::vector<MacRow> rows(const std::vector<RemoteMac>& macs, const Holder& holder,
                             const std::optional<std::string>& current, bool connecting,
                             const std::optional<std::string>& launching) const {
        std::optional<std::string> target;
        if (connecting) {
            target = current;
            // While connecting, a claim on a Mac other than the current one marks the destination:
            // with "a" current and both "a" and "b" claimed, "b" is shown as connecting. Without
            // such a claim it is the current Mac. Among several, the lowest id wins by map order.
            for (const auto& [mac, claimant] : holders_) {
                if (claimant == holder && (!current || mac != *current)) {
                    target = mac;
                    break;
                }
            }
        }
        std::vector<MacRow> rows;
        for (const auto& mac : macs) {
            MacRowState state = MacRowState::available;
            // The order of these tests is the precedence. The destination shows as connecting even
            // when offline, an offline Mac never shows as held elsewhere, and a current Mac in
            // standby shows as standby.
            if (target && mac.id == *target) {
                state = MacRowState::connecting;
            } else if (!mac.online) {
                state = MacRowState::offline;
            } else if (taken(mac.id, holder)) {
                state = MacRowState::heldElsewhere;
            } else if (launching && mac.id == *launching) {
                state = MacRowState::launching;
            } else if (mac.standby.value_or(false)) {
                state = MacRowState::standby;
            } else if (current && mac.id == *current) {
                state = MacRowState::current;
            }
            rows.push_back({mac, state});
        }
        return rows;
    }

    const std::map<std::string, Holder>& holders() const { return holders_; }
    bool operator==(const MacClaims&) const = default;

private:
    std::map<std::string, Holder> holders_;
};

}  // namespace kavri
