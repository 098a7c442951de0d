#pragma once

#include "KavriMac/wire/device_identity.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace kavri {

enum class HostSeatRole { screen, input };

std::string_view toString(HostSeatRole role);
std::optional<HostSeatRole> hostSeatRoleFromString(std::string_view text);

// The seat table: at most two seated devices, at most one of them watching the screen. It knows
// nothing of connections or time; the session carries out the evictions it returns.
template <typename Id>
class HostSeats {
public:
    struct Seat {
        Id id;
        std::optional<Uuid> device;  // absent when the hello carried no identity
        HostSeatRole role;

        bool operator==(const Seat&) const = default;
    };

    struct Eviction {
        Id id;
        bool notifies;  // tell the device another one took its place; false: close it quietly

        bool operator==(const Eviction&) const = default;
    };

    explicit HostSeats(std::vector<Seat> seats = {}) : seats_(std::move(seats)) {}

    // Oldest first.
    const std::vector<Seat>& seats() const { return seats_; }

    const Seat* screen() const {
        auto found = std::find_if(seats_.begin(), seats_.end(),
                                  [](const Seat& seat) { return seat.role == HostSeatRole::screen; });
        return found == seats_.end() ? nullptr : &*found;
    }

    // The screen seat, else the oldest seat.
    const Seat* primary() const {
        if (const Seat* seat = screen()) return seat;
        return seats_.empty() ? nullptr : &seats_.front();
    }

    // A reconnecting device gives up its old seat quietly before the screen and capacity rules
    // run, so no seat is evicted twice.
    std::vector<Eviction> admit(const Id& id, HostSeatRole role, const std::optional<Uuid>& device) {
        std::vector<Eviction> evictions;
        if (device) {
            takeFirst([&](const Seat& seat) { return seat.device && *seat.device == *device; }, false, evictions);
        }
        if (role == HostSeatRole::screen) {
            takeFirst([](const Seat& seat) { return seat.role == HostSeatRole::screen; }, true, evictions);
        }
        if (seats_.size() >= 2) {
            takeFirst([](const Seat& seat) { return seat.role == HostSeatRole::input; }, true, evictions);
        }
        seats_.push_back(Seat{id, device, role});
        return evictions;
    }

    void remove(const Id& id) {
        std::erase_if(seats_, [&](const Seat& seat) { return seat.id == id; });
    }

    bool operator==(const HostSeats&) const = default;

private:
    template <typename Match>
    void takeFirst(Match match, bool notifies, std::vector<Eviction>& evictions) {
        auto found = std::find_if(seats_.begin(), seats_.end(), match);
        if (found == seats_.end()) return;
        evictions.push_back(Eviction{found->id, notifies});
        seats_.erase(found);
    }

    std::vector<Seat> seats_;
};

// What a pipeline was last told about the other seated device.
struct HostCompanion {
    std::optional<DeviceKind> kind;

    bool operator==(const HostCompanion&) const = default;
};

}  // namespace kavri
