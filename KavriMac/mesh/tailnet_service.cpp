/*
 * Runs the mesh node and reports its status. start() and stop() only post to the work queue, where
 * the node handle, the timer, the lock and the restart gate are used; the published values, the
 * handler and the observers belong to the main queue, reached through publish() and onMain(). A
 * start takes the node lock, prepares folder and host name, starts the node and then polls it; a
 * reply is decoded, passed through the gate and published. Stopping closes the node before it
 * gives up the lock.
 */
#include "KavriMac/mesh/tailnet_service.hpp"

#include "KavriMac/mesh/node_text.hpp"
#include "KavriMac/mesh/path_summary.hpp"
#include "KavriMac/mesh/tailnet_host_name.hpp"
#include "core/asio_queue.hpp"
#include "core/localization.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/netpath/network_path.hpp"
#include "platform/notifications/notification_center.hpp"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace kavri {
namespace {

// Creates every missing folder of `path` with mode 0700; folders that exist keep theirs.
std::error_code makeFolders(const std::filesystem::path& path) {
    std::filesystem::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return {errno, std::generic_category()};
    }
    // mkdir also reports EEXIST for a plain file, so this last check turns one at `path` into
    // not_a_directory.
    std::error_code error;
    if (!std::filesystem::is_directory(path, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
    return error;
}

}  // namespace

TailnetService::Environment TailnetService::standardEnvironment(std::shared_ptr<Queue> mainQueue) {
    return {std::make_shared<AsioQueue>(queueLabel), std::move(mainQueue), std::make_shared<AsioQueue>(pathQueueLabel),
            NetworkPathMonitor::make(), &UserDefaults::standard(), &NotificationCenter::defaultCenter(),
            AutoLaunchStore()};
}

TailnetService::TailnetService(Environment environment)
    : environment_(std::move(environment)), queue_(*environment_.queue), main_(*environment_.mainQueue) {}

std::shared_ptr<TailnetService> TailnetService::make(Environment environment) {
    std::shared_ptr<TailnetService> service(new TailnetService(std::move(environment)));
    // Not in the constructor: weak_from_this() is empty until a shared_ptr owns the object.
    service->watchPath();
    return service;
}

void TailnetService::watchPath() {
    std::weak_ptr<TailnetService> weak = weak_from_this();
    auto main = environment_.mainQueue;
    // Called on the path queue; the text is made there and compared on the main queue, which owns
    // pathSummary_. The main queue is captured by itself, so posting does not need the service
    // alive.
    environment_.pathMonitor->start(environment_.pathQueue, [weak, main](const NetworkPath& path) {
        main->post([weak, summary = kavri::pathSummary(path)] {
            auto self = weak.lock();
            if (!self || summary == self->pathSummary_) return;
            self->pathSummary_ = summary;
            self->environment_.notifications->post(pathChangedNotification, summary);
        });
    });
}

void TailnetService::start(std::string role, std::string name, std::optional<Pairing> pairing) {
    queue_.post([self = shared_from_this(), arguments = StartArguments{std::move(role), std::move(name), std::move(pairing)}] {
        self->startOnQueue(arguments);
    });
}

void TailnetService::stop() {
    queue_.post([self = shared_from_this()] { self->stopOnQueue(); });
}

void TailnetService::startOnQueue(const StartArguments& arguments) {
    assertOnQueue(queue_);
    // A running node keeps its arguments: a second start() is dropped until stopOnQueue() has
    // cleared the handle.
    if (handle_ != 0) return;
    lastStart_ = arguments;
    std::weak_ptr<TailnetService> weak = weak_from_this();
    bool held = holdNode([weak, arguments] {
        if (auto self = weak.lock()) self->start(arguments.role, arguments.name, arguments.pairing);
    });
    if (!held) return;

    auto stateFolder = environment_.store.nodeState();
    if (auto error = makeFolders(stateFolder)) return failStart(error.message());

    auto suffix = environment_.defaults->string(suffixKey).value_or(TailnetHostName::newSuffix());
    // A new suffix is stored at once, so later starts build on the same one.
    environment_.defaults->set(suffixKey, suffix);
    auto hostName = TailnetHostName::make(arguments.role, arguments.name, suffix);
    environment_.store.save(StandbyNode{hostName, arguments.name});

    std::string pairingText = "{}";
    if (arguments.pairing) {
        try {
            auto bytes = arguments.pairing->encoded();
            pairingText.assign(bytes.begin(), bytes.end());
        } catch (const std::exception& encoding) {
            return failStart(encoding.what());
        }
    }

    handle_ = TRXStart(stateFolder.c_str(), hostName.c_str(), arguments.role.c_str(), arguments.name.c_str(),
                       pairingText.c_str());
    if (handle_ == 0) return failStart(L("Tailscale 시작 실패"));
    onMain([at = queue_.now()](TailnetService& self) { self.nodeStartedAt_ = at; });
    schedulePolls();
}

void TailnetService::schedulePolls() {
    if (timer_) timer_->cancel();
    std::weak_ptr<TailnetService> weak = weak_from_this();
    timer_ = queue_.after(firstPollDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The one-shot timer replaces itself with the repeating one; the direct poll below saves
        // waiting a further pollInterval.
        self->timer_ = self->queue_.every(pollInterval, [weak] {
            if (auto self = weak.lock()) self->poll();
        });
        self->poll();
    });
}

void TailnetService::failStart(const std::string& error) {
    // A failed restart ends the hold; left active, the gate would still hold back the statuses of
    // the next start.
    if (restartGate_.active()) {
        restartGate_.end();
        onMain([](TailnetService& self) { self.isRecoveringNode_ = false; });
    }
    publish(TailnetStatus::failure(error));
}

bool TailnetService::holdNode(std::function<void()> retry) {
    if (!nodeLock_) nodeLock_ = environment_.store.lockNode();
    if (nodeLock_) {
        lockAttempts_ = 0;
        return true;
    }
    lockAttempts_ += 1;
    // Equality, not >=, so the failure is published once per wait while the retries go on.
    if (lockAttempts_ == lockAttemptsBeforeError) publish(TailnetStatus::failure(L("Tailscale 시작 실패")));
    // The generation guards against a retry already on its way when stopOnQueue() runs: captured
    // as 4, it does nothing once lockWait_ is 5.
    lockRetry_ = queue_.after(lockRetryDelay, [self = shared_from_this(), generation = lockWait_, retry = std::move(retry)] {
        if (self->lockWait_ == generation) retry();
    });
    return false;
}

void TailnetService::poll() {
    assertOnQueue(queue_);
    // Only the recovering flag is dropped here; the gate stays active. This stands before the
    // handle check so that it also works while no node runs.
    if (restartGate_.overdue(queue_.now())) onMain([](TailnetService& self) { self.isRecoveringNode_ = false; });
    if (handle_ == 0) return;
    NodeText reply(TRXStatus(handle_));
    if (!reply) return;
    TailnetStatus status;
    try {
        status = TailnetStatus::decode(view(reply));
    } catch (const KavriError&) {
        return;
    }
    bool running = status.state == "Running";
    if (restartGate_.active()) {
        onMain([running](TailnetService& self) { self.nodeRunning_ = running; });
        if (!restartGate_.shouldPublish(status.state, queue_.now())) return;
        onMain([](TailnetService& self) { self.isRecoveringNode_ = false; });
    }
    onMain([running](TailnetService& self) { self.nodeRunning_ = running; });
    if (status.state) {
        queuedStatus_ = status;
        publish(std::move(status));
    } else if (!queuedStatus_) {
        publish(std::move(status));
    } else {
        // The last status with a state is kept and only its error replaced: after "Running", a
        // reply with just an error shows Running with that error, and the next one with neither
        // clears it.
        auto merged = *queuedStatus_;
        merged.error = status.error;
        publish(std::move(merged));
    }
}

void TailnetService::publish(TailnetStatus status) {
    std::weak_ptr<TailnetService> weak = weak_from_this();
    main_.post([weak, status = std::move(status)] {
        auto self = weak.lock();
        if (!self) return;
        self->lastStatus_ = status;
        auto onStatus = self->onStatus_;  // a handler may replace itself
        if (onStatus) onStatus(status);
        // A copy, so an observer may add or remove entries during the loop.
        auto observers = self->observers_;
        for (const auto& [id, observer] : observers)
            if (observer.status) observer.status(status);
    });
}

void TailnetService::stopOnQueue() {
    if (timer_) timer_->cancel();
    timer_.reset();
    // Zeroed with the close, so a second stop does not close twice. The lock goes last: released
    // earlier, its next holder could start a node on the same folder while this one still ran.
    if (handle_ != 0) TRXClose(std::exchange(handle_, 0));
    lockWait_ += 1;
    if (lockRetry_) lockRetry_->cancel();  // its work holds the service
    lockRetry_.reset();
    lockAttempts_ = 0;
    if (nodeLock_) nodeLock_->release();
    nodeLock_.reset();
}

// Holds the service until the change has run, where publish() lets it go.
void TailnetService::onMain(std::function<void(TailnetService&)> change) {
    main_.post([self = shared_from_this(), change = std::move(change)] { change(*self); });
}

void TailnetService::setOnStatus(std::function<void(const TailnetStatus&)> onStatus) {
    assertOnQueue(main_);
    onStatus_ = std::move(onStatus);
}

// Main queue only, like the getters below: the values are written there without a lock.
const std::string& TailnetService::pathSummary() const {
    assertOnQueue(main_);
    return pathSummary_;
}

std::optional<double> TailnetService::nodeStartedAt() const {
    assertOnQueue(main_);
    return nodeStartedAt_;
}

bool TailnetService::nodeRunning() const {
    assertOnQueue(main_);
    return nodeRunning_;
}

bool TailnetService::isRecoveringNode() const {
    assertOnQueue(main_);
    return isRecoveringNode_;
}

// None until the first publish() has been delivered; the reference shows later statuses too.
const std::optional<TailnetStatus>& TailnetService::lastStatus() const {
    assertOnQueue(main_);
    return lastStatus_;
}

}  // namespace kavri
