/*
 * Keeps the session's view of who is seated and who may send input. Seats and the input owner are
 * known by connection id and resolved to pipelines on each use, so an id whose pipeline has gone
 * is skipped. Admission evicts others, and seatsChanged then refreshes companions and the status.
 */
#include <algorithm>

#include "KavriMac/host/host_session.hpp"
#include "KavriMac/input/input_sink.hpp"
#include "KavriMac/media/host_display_lease.hpp"

namespace kavri {

std::shared_ptr<HostPipeline> HostSession::pipeline(const std::optional<Uuid>& connectionID) const {
    if (!connectionID) return nullptr;
    auto found = std::find_if(pipelines_.begin(), pipelines_.end(),
                              [&](const auto& candidate) { return candidate->connectionID() == *connectionID; });
    return found == pipelines_.end() ? nullptr : *found;
}

void HostSession::seat(const HostPipeline& seated, HostSeatRole role, const std::optional<DeviceIdentity>& device) {
    // Taken whole before any pipeline closes: the closes call back into the session.
    auto evictions = seats_.admit(seated.connectionID(), role, device ? std::optional(device->id) : std::nullopt);
    for (const auto& eviction : evictions) {
        // Looked up anew for each eviction, because an earlier close may already have removed this
        // pipeline.
        auto evicted = pipeline(eviction.id);
        if (!evicted) continue;
        if (eviction.notifies)
            evicted->replace();
        else
            evicted->close();
    }
}

void HostSession::seatsChanged() {
    // The pairs hold the pipelines alive and fix the seat list while showCompanion runs.
    std::vector<std::pair<HostSeats<Uuid>::Seat, std::shared_ptr<HostPipeline>>> pairs;
    for (const auto& seat : seats_.seats()) {
        if (auto found = pipeline(seat.id)) pairs.emplace_back(seat, std::move(found));
    }
    for (const auto& [seat, seated] : pairs) {
        std::optional<HostCompanion> companion;
        // The first other seat becomes the companion: with A and B seated each shows the other,
        // while a lone device gets an empty value that clears its companion.
        for (const auto& [other, otherPipeline] : pairs) {
            if (other.id == seat.id) continue;
            companion = HostCompanion{otherPipeline->deviceKind()};
            break;
        }
        seated->showCompanion(companion);
    }
    stats_.devices.clear();
    for (const auto& [seat, seated] : pairs) stats_.devices.push_back(ConnectedDevice{seated->deviceKind(), seat.role});
    stats_.screenConnected = seats_.screen() != nullptr;
    // With nobody seated, the device list is already cleared, but connected and the reported
    // status are left as they were.
    if (pairs.empty()) return;
    stats_.connected = true;
    report(stats_.status);
}

bool HostSession::admitInput(HostPipeline& asking) {
    auto owner = pipeline(arbiter_.owner());
    bool ownerHolding = owner && owner->input().isHolding();
    auto decision = arbiter_.admit(asking.connectionID(), queue()->now(), ownerHolding);
    if (std::holds_alternative<InputArbiter<Uuid>::Drop>(decision)) return false;
    // The previous owner's held input is released before the new input is let through, otherwise
    // its keys or buttons would stay down.
    if (std::holds_alternative<InputArbiter<Uuid>::AcceptReleasing>(decision) && owner) owner->input().releaseAll();
    return true;
}

std::optional<std::uint32_t> HostSession::sharedDisplay() const {
    const auto* screen = seats_.screen();
    if (!screen) return std::nullopt;
    auto watching = pipeline(screen->id);
    return watching ? watching->leasedDisplay() : std::nullopt;
}

}  // namespace kavri
