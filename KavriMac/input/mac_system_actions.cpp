/*
 * Runs one system action at a time and reports its outcome unless it was cancelled or overtaken.
 * submit() claims the single slot under the lock, starts the time limit and posts the work;
 * whichever finishes first frees the slot and reports. The launcher is opened through the
 * workspace, while Notification Center is toggled by finding the menu bar clock through
 * accessibility and pressing it. Every stage asks again whether its request still holds the slot.
 */
#include "KavriMac/input/mac_system_actions.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>

#include "KavriMac/input/input_sink.hpp"
#include "core/uptime.hpp"
#include "platform/accessibility/accessibility.hpp"
#include "platform/workspace/workspace.hpp"

namespace kavri {

namespace {

constexpr std::string_view spotlight = "com.apple.Spotlight";
constexpr std::string_view launchpad = "com.apple.launchpad.launcher";
constexpr std::string_view spotlightApps = "spotlight://apps";
constexpr int spotlightAppsVersion = 26;
constexpr std::array<std::string_view, 2> menuBarOwners{"com.apple.controlcenter", "com.apple.systemuiserver"};
constexpr std::array<std::string_view, 2> menuBars{"AXExtrasMenuBar", "AXMenuBar"};
constexpr std::string_view clockIdentifier = "com.apple.menuextra.clock";
constexpr std::size_t maximumVisits = 128;
constexpr int maximumSearchDepth = 3;

// The clock item of one menu bar, searched breadth first: true or false once the clock was
// found or the search must stop; none when this bar has no usable clock.
std::optional<bool> findClock(const AXElement& bar, const std::function<bool()>& go) {
    auto& ax = AccessibilitySystem::current();
    struct Entry {
        AXElement element;
        int depth;
    };
    std::deque<Entry> queue{{bar, 0}};
    // The bar itself counts, so at most 128 elements ever enter the queue.
    std::size_t queued = 1;
    std::size_t visited = 0;
    while (!queue.empty() && visited < maximumVisits) {
        // Checked before each element, since every accessibility call below may wait for the
        // messaging timeout.
        if (!go()) return false;
        Entry entry = std::move(queue.front());
        queue.pop_front();
        ++visited;
        ax.setMessagingTimeout(entry.element, MacSystemActions::messagingTimeout);
        const AXRead identifier = ax.copyAttributeValue(entry.element, "AXIdentifier");
        // An element that does not answer ends the search of this bar only; the caller goes on to
        // the next bar.
        if (identifier.error == AXErrorCode::cannotComplete) return std::nullopt;
        if (identifier.string() && *identifier.string() == clockIdentifier) {
            const AXRead role = ax.copyAttributeValue(entry.element, "AXRole");
            // A match with another role is not pressed; the search continues among its children.
            if (role.string() && (*role.string() == "AXMenuBarItem" || *role.string() == "AXButton")) {
                ax.setMessagingTimeout(entry.element, MacSystemActions::messagingTimeout);
                const AXActionNames actions = ax.copyActionNames(entry.element);
                const bool pressable = actions.error == AXErrorCode::success &&
                                       std::find(actions.names.begin(), actions.names.end(), "AXPress") !=
                                           actions.names.end();
                // Once the clock is found the answer is final: a failed press yields false, not
                // none, so no other bar is tried.
                return pressable && ax.performAction(entry.element, "AXPress") == AXErrorCode::success;
            }
        }
        // The bar has depth 0 and elements down to depth 3 are expanded, so elements at depth 4
        // are examined but their children are not.
        if (entry.depth <= maximumSearchDepth) {
            const AXRead children = ax.copyAttributeValue(entry.element, "AXChildren");
            if (children.error == AXErrorCode::cannotComplete) return std::nullopt;
            if (const auto* list = children.elements()) {
                for (const auto& child : *list) {
                    if (queued >= maximumVisits) break;
                    queue.push_back({child, entry.depth + 1});
                    ++queued;
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace

MacSystemActions::MacSystemActions(Queue& mainQueue, Queue& workerQueue, Queue& limitQueue, OpenApps openApps,
                                   ToggleNotifications toggleNotifications, Permission permission)
    : mainQueue_(mainQueue),
      workerQueue_(workerQueue),
      limitQueue_(limitQueue),
      openApps_(std::move(openApps)),
      toggleNotifications_(std::move(toggleNotifications)),
      permission_(std::move(permission)) {}

MacSystemActions::Permission MacSystemActions::defaultPermission() { return &InputSink::permissionGranted; }

void MacSystemActions::submit(Control::SystemAction action, Completion completion) {
    std::int64_t generation = 0;
    std::uint64_t request = 0;
    bool busy = false;
    {
        // The busy check and the claim share one lock, so two simultaneous callers cannot both get
        // the slot. lastRequest is never reset, which keeps request numbers distinct.
        std::lock_guard lock(state_->lock);
        generation = state_->generation;
        busy = state_->activeRequest.has_value();
        if (!busy) {
            request = ++state_->lastRequest;
            state_->activeRequest = request;
        }
    }
    // Called after the lock is released, because the completion may call back into this object and
    // the mutex is not recursive.
    if (busy) {
        completion(false, generation);
        return;
    }

    std::weak_ptr<State> weak = state_;
    // Tells running work whether it should go on: false after cancel(), after the time limit, or
    // once the object is gone.
    Allowed current = [weak, generation, request] {
        auto state = weak.lock();
        if (!state) return false;
        std::lock_guard lock(state->lock);
        return state->generation == generation && state->activeRequest == request;
    };
    Report finish = [weak, generation, request, completion = std::move(completion)](bool success) {
        auto state = weak.lock();
        if (!state) return;
        bool wasCurrent = false;
        {
            std::lock_guard lock(state->lock);
            // Test and reset happen under one lock, so only the first of several calls reports. If
            // request 1 timed out and request 2 now holds the slot, a late result of 1 finds 2
            // there and is dropped.
            wasCurrent = state->generation == generation && state->activeRequest == request;
            if (wasCurrent) state->activeRequest.reset();
        }
        if (wasCurrent) completion(success, generation);
    };

    // The limit is not withdrawn when the action ends sooner; its call then finds the slot free or
    // taken by another request and does nothing.
    limitQueue_.after(timeLimit, [finish] { finish(false); });
    if (action == Control::SystemAction::apps) {
        mainQueue_.post([current, finish, openApps = openApps_, permission = permission_] {
            if (!current()) return;
            if (!permission()) {
                finish(false);
                return;
            }
            // Asked again because the request may have ended while permission() ran. The opener
            // reports through `finish`, possibly after this closure has returned.
            if (current()) openApps(finish);
        });
    } else {
        workerQueue_.post([current, finish, toggle = toggleNotifications_, permission = permission_] {
            if (!current()) return;
            // The search receives `current`, so it can stop early when its request is dropped.
            const bool toggled = permission() ? toggle(current) : false;
            finish(toggled);
        });
    }
}

// The dropped action's completion is never called; its work stops at its next check.
void MacSystemActions::cancel() {
    std::lock_guard lock(state_->lock);
    ++state_->generation;
    state_->activeRequest.reset();
}

bool MacSystemActions::isCurrent(std::int64_t generation) const {
    std::lock_guard lock(state_->lock);
    return generation == state_->generation;
}

void MacSystemActions::openAppsAction(Report completion) {
    auto& workspace = Workspace::shared();
    const OpenConfiguration configuration{true};
    auto done = [completion](std::optional<RunningApplication> application, std::optional<std::string> error) {
        // Success needs both a running application and no error.
        completion(application.has_value() && !error);
    };
    // From major version 26 the launcher is a Spotlight page, opened by URL; earlier systems start
    // the Launchpad application. If the application is not found, failure is reported at once.
    if (workspace.operatingSystemMajorVersion() >= spotlightAppsVersion) {
        const auto application = workspace.urlForApplication(spotlight);
        if (!application) {
            completion(false);
            return;
        }
        workspace.open(std::string(spotlightApps), *application, configuration, done);
        return;
    }
    const auto application = workspace.urlForApplication(launchpad);
    if (!application) {
        completion(false);
        return;
    }
    workspace.openApplication(*application, configuration, done);
}

bool MacSystemActions::toggleNotificationsAction(const Allowed& allowed) {
    // The search limit of 0.8 is shorter than the action's 1.2, so a search that starts promptly
    // can report its own failure before the time limit does.
    const double deadline = uptimeSeconds() + searchLimit;
    const std::function<bool()> go = [&] { return allowed() && uptimeSeconds() < deadline; };
    auto& ax = AccessibilitySystem::current();
    for (std::string_view owner : menuBarOwners) {
        if (!go()) return false;
        for (const auto& application : Workspace::shared().runningApplications(owner)) {
            if (!go()) return false;
            AXElement element = ax.createApplication(application.processIdentifier);
            ax.setMessagingTimeout(element, messagingTimeout);
            for (std::string_view attribute : menuBars) {
                if (!go()) return false;
                const AXRead bar = ax.copyAttributeValue(element, attribute);
                // An owner that does not answer here ends the whole search, while any other failed
                // read just moves on to the next bar.
                if (bar.error == AXErrorCode::cannotComplete) return false;
                if (const AXElement* found = bar.element()) {
                    // True and false both end the search; only none leads to the next bar.
                    if (auto result = findClock(*found, go)) return *result;
                }
            }
        }
    }
    return false;
}

}  // namespace kavri
