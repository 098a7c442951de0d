#pragma once

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavri {

// Controllers found on the local network, newest first, one entry per peer id.
template <typename ID>
class PhoneRemotePeers {
public:
    struct Entry {
        ID id;
        std::string name;
        bool operator==(const Entry&) const = default;
    };

    const std::vector<Entry>& entries() const { return entries_; }

    // A peer already listed keeps its entry, name included.
    void found(const ID& id, std::string name) {
        if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; })) return;
        entries_.insert(entries_.begin(), Entry{id, std::move(name)});
    }
    void lost(const ID& id) {
        std::erase_if(entries_, [&](const Entry& e) { return e.id == id; });
    }
    void removeAll() { entries_.clear(); }
    // The most recently found peer of exactly that name.
    std::optional<ID> newest(const std::string& name) const {
        for (const auto& entry : entries_) {
            if (entry.name == name) return entry.id;
        }
        return std::nullopt;
    }

private:
    std::vector<Entry> entries_;
};

// An invitation on the controller waiting for the user's answer.
struct PhoneRemotePendingInvitation {
    static constexpr double lifetime = 60;

    std::string name;
    double receivedAt = 0;

    bool expired(double now) const { return now - receivedAt >= lifetime; }
    bool operator==(const PhoneRemotePendingInvitation&) const = default;
};

// What the controller does with an incoming invitation.
enum class PhoneRemoteAdmission { ask, replacePending, refuse };

PhoneRemoteAdmission decidePhoneRemoteAdmission(const std::string& name,
                                                const std::optional<PhoneRemotePendingInvitation>& pending,
                                                const std::optional<std::string>& connected, double now);

// How long the receiving device keeps serving a controller while its own Mac session reconnects.
class PhoneRemoteMacHold {
public:
    static constexpr double limit = 20;

    struct Plan {
        enum class Kind { hold, serve, stop };
        Kind kind;
        double until = 0;  // with hold

        static Plan hold(double until) { return {Kind::hold, until}; }
        static Plan serve() { return {Kind::serve, 0}; }
        static Plan stop() { return {Kind::stop, 0}; }
        bool operator==(const Plan&) const = default;
    };

    Plan plan(bool active, bool macConnected, bool macReconnecting, double now);

    const std::optional<double>& heldSince() const { return heldSince_; }

private:
    std::optional<double> heldSince_;
};

// The controller to invite again once it is seen again.
class PhoneRemoteRetry {
public:
    // The newest visible peer of that name; when none, waits for it to be found.
    template <typename ID>
    std::optional<ID> request(const std::string& name, const PhoneRemotePeers<ID>& peers) {
        auto id = peers.newest(name);
        waitingFor_ = id ? std::nullopt : std::optional<std::string>(name);
        return id;
    }
    // True, once, when the awaited controller turns up: the owner invites it now.
    bool found(const std::string& name) {
        if (waitingFor_ != name) return false;
        waitingFor_.reset();
        return true;
    }
    void cancel() { waitingFor_.reset(); }

    const std::optional<std::string>& waitingFor() const { return waitingFor_; }

private:
    std::optional<std::string> waitingFor_;
};

// The one live peer session; events of any other session are stale.
template <typename Session>
class PhoneRemoteSessionSlot {
public:
    struct Begun {
        std::shared_ptr<Session> session;
        std::shared_ptr<Session> previous;  // for the owner to close
    };

    template <typename Make>
    Begun begin(Make make) {
        if (attempt_ == std::numeric_limits<int>::max()) std::abort();  // 2^31 sessions: a broken program
        auto previous = std::move(current_);
        current_ = make();
        ++attempt_;
        return {current_, std::move(previous)};
    }
    // Identity, not equal contents.
    bool owns(const std::shared_ptr<Session>& session) const { return current_ && current_ == session; }
    std::shared_ptr<Session> end() { return std::exchange(current_, nullptr); }

    const std::shared_ptr<Session>& current() const { return current_; }
    void setCurrent(std::shared_ptr<Session> session) { current_ = std::move(session); }
    int attempt() const { return attempt_; }

private:
    std::shared_ptr<Session> current_;
    int attempt_ = 0;
};

}  // namespace kavri
