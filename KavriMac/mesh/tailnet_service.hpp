#pragma once

#include "KavriMac/mesh/auto_launch_store.hpp"
#include "KavriMac/mesh/restart_status_gate.hpp"
#include "KavriMac/mesh/tailnet_diagnostics.hpp"
#include "KavriMac/mesh/tailnet_status.hpp"
#include "KavriMac/wire/pairing.hpp"
#include "core/kavri_error.hpp"
#include "core/queue.hpp"
#include "core/uuid_text.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kavri {

class NetworkPathMonitor;
class NotificationCenter;
class UserDefaults;

// The application's owner of its one embedded mesh node: takes the node lock, starts the node
// under its host name, polls its status every 2 s and delivers each status on the main queue in
// the order published; signs in and out; watches the network path. Every node call runs on
// `queue`. Entries marked "main" must be called on the main queue.
class TailnetService : public std::enable_shared_from_this<TailnetService> {
public:
    static constexpr const char* queueLabel = "orbitlane.kavri.tailnet";
    static constexpr const char* pathQueueLabel = "orbitlane.kavri.path";
    static constexpr const char* suffixKey = "tailnetNodeSuffix";
    static constexpr const char* pathChangedNotification = "KavriPathChanged";
    static constexpr double firstPollDelay = 0.5;
    static constexpr double pollInterval = 2.0;
    static constexpr double lockRetryDelay = 0.5;
    static constexpr int lockAttemptsBeforeError = 30;

    struct Environment {
        std::shared_ptr<Queue> queue;      // serial, "orbitlane.kavri.tailnet"
        std::shared_ptr<Queue> mainQueue;  // the application's main queue
        std::shared_ptr<Queue> pathQueue;  // serial, "orbitlane.kavri.path"
        std::shared_ptr<NetworkPathMonitor> pathMonitor;
        UserDefaults* defaults = nullptr;         // must outlive the service
        NotificationCenter* notifications = nullptr;  // must outlive the service
        AutoLaunchStore store;                     // the lock, standby-node.json and the state folder
    };
    // Production queues, this machine's path monitor, the standard defaults and notification
    // centre, and the default shared folder.
    static Environment standardEnvironment(std::shared_ptr<Queue> mainQueue);

    struct LogoutEvent {
        enum class Kind { started, ended };
        Kind kind = Kind::started;
        bool loggedOut = false;  // for `ended`: whether the sign-out succeeded

        static LogoutEvent started() { return {Kind::started, false}; }
        static LogoutEvent ended(bool loggedOut) { return {Kind::ended, loggedOut}; }
        bool operator==(const LogoutEvent&) const = default;
    };
    struct Observer {
        std::function<void(const TailnetStatus&)> status;
        std::function<void(const LogoutEvent&)> logout;
    };

    // None on success. Completions run on the main queue, exactly once.
    using Completion = std::function<void(std::optional<KavriError> error)>;
    using ConnectCompletion = std::function<void(std::variant<Pairing, KavriError> result)>;
    using DiagnosticsCompletion = std::function<void(std::optional<TailnetDiagnostics> diagnostics)>;

    // Starts the path watcher; no node is started.
    static std::shared_ptr<TailnetService> make(Environment environment);

    // Any thread; queued.
    void start(std::string role, std::string name, std::optional<Pairing> pairing);
    void stop();
    void requestLogin(Completion completion);
    void connect(const RemoteMac& host, ConnectCompletion completion);
    void launch(const RemoteMac& host, Completion completion);
    void diagnostics(DiagnosticsCompletion completion);

    // Main.
    void setOnStatus(std::function<void(const TailnetStatus&)> onStatus);
    void logout(Completion completion);
    Uuid observe(std::function<void(const TailnetStatus&)> status, std::function<void(const LogoutEvent&)> logout);
    void stopObserving(const Uuid& id);
    void restart();
    const std::string& pathSummary() const;
    std::optional<double> nodeStartedAt() const;
    bool nodeRunning() const;
    bool isRecoveringNode() const;
    const std::optional<TailnetStatus>& lastStatus() const;

private:
    struct StartArguments {
        std::string role;
        std::string name;
        std::optional<Pairing> pairing;
    };

    explicit TailnetService(Environment environment);
    void watchPath();

    // On `queue`.
    void startOnQueue(const StartArguments& arguments);
    bool holdNode(std::function<void()> retry);
    void failStart(const std::string& error);
    void schedulePolls();
    void poll();
    void publish(TailnetStatus status);
    void stopOnQueue();
    // Sets a main-queue flag from `queue`.
    void onMain(std::function<void(TailnetService&)> change);

    const Environment environment_;
    Queue& queue_;
    Queue& main_;

    // Owned by `queue`.
    std::int64_t handle_ = 0;
    TimerHandle timer_;
    std::optional<TailnetStatus> queuedStatus_;
    std::optional<StartArguments> lastStart_;
    RestartStatusGate restartGate_;
    std::unique_ptr<TailnetLock> nodeLock_;
    int lockAttempts_ = 0;
    std::uint64_t lockWait_ = 0;
    TimerHandle lockRetry_;

    // Owned by the main queue.
    std::string pathSummary_ = "unsatisfied";
    std::optional<double> nodeStartedAt_;
    bool nodeRunning_ = false;
    bool isRecoveringNode_ = false;
    std::function<void(const TailnetStatus&)> onStatus_;
    std::map<Uuid, Observer> observers_;
    std::optional<TailnetStatus> lastStatus_;
    bool loggingOut_ = false;
};

}  // namespace kavri
