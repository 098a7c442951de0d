/*
 * Plain comparable values that describe each step of a link. An event names its kind and epoch,
 * and a loss adds its cause as a variant; the factories fill the fields a kind does not use with
 * defaults, so equal steps compare equal.
 */
#pragma once

#include <cstdint>
#include <variant>

namespace kavri {

// Why a link that had become ready was lost.
struct ClientLinkLoss {
    struct Heartbeat {
        double receiveAge = 0;
        bool operator==(const Heartbeat&) const = default;
    };
    struct Host {
        std::uint16_t code = 0;
        bool operator==(const Host&) const = default;
    };
    struct Transport {
        bool operator==(const Transport&) const = default;
    };
    struct Video {
        bool operator==(const Video&) const = default;
    };

    // Transport is the default, so events of other kinds carry it too; the cause means something
    // only when the kind is lost.
    std::variant<Transport, Heartbeat, Host, Video> cause = Transport{};

    static ClientLinkLoss heartbeat(double receiveAge) { return {Heartbeat{receiveAge}}; }
    static ClientLinkLoss host(std::uint16_t code) { return {Host{code}}; }
    static ClientLinkLoss transport() { return {Transport{}}; }
    static ClientLinkLoss video() { return {Video{}}; }

    // Compares the alternative as well as its contents: host(3) equals host(3), but neither
    // host(4) nor heartbeat(3).
    bool operator==(const ClientLinkLoss&) const = default;
};

// The session's report of connection attempts, readiness, losses and an unreachable host.
struct ClientLinkEvent {
    enum class Kind { attempt, ready, lost, attemptFailed, unreachable };

    Kind kind = Kind::attempt;
    std::uint64_t epoch = 0;  // 0 for unreachable
    ClientLinkLoss loss;      // lost only
    double sessionAge = 0;    // lost only; never negative

    static ClientLinkEvent attempt(std::uint64_t epoch) { return {Kind::attempt, epoch, {}, 0}; }
    static ClientLinkEvent ready(std::uint64_t epoch) { return {Kind::ready, epoch, {}, 0}; }
    // Stores sessionAge unchanged, so the caller has to keep it from going negative.
    static ClientLinkEvent lost(std::uint64_t epoch, ClientLinkLoss loss, double sessionAge) {
        return {Kind::lost, epoch, loss, sessionAge};
    }
    static ClientLinkEvent attemptFailed(std::uint64_t epoch) { return {Kind::attemptFailed, epoch, {}, 0}; }
    static ClientLinkEvent unreachable() { return {Kind::unreachable, 0, {}, 0}; }

    bool operator==(const ClientLinkEvent&) const = default;
};

}  // namespace kavri
