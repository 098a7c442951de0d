/*
 * Carries out what one session does to the desktop: it takes the primary role, gathers windows on
 * the virtual display, and puts both back. Periodic state reads drive the automatic mode, where
 * the policy picks an action and its outcome feeds the next state. Saved window frames hold only
 * for the arrangement they were taken in, so windows are put back before the displays change. The
 * process-wide lock comes before lock_ wherever both are needed; taking them the other way round
 * could deadlock.
 */
#include <algorithm>
#include <unistd.h>

#include "KavriMac/displays/host_virtual_display_context.hpp"
#include "platform/display/display_system.hpp"
#include "platform/workspace/main_thread.hpp"
#include "platform/workspace/workspace.hpp"

namespace kavri {
namespace {

// In seconds, for each accessibility request, so an application that hangs holds up the recovery
// only briefly per call.
constexpr float messagingTimeout = 0.25f;
constexpr double refreshInterval = 1.0;

// An attribute that cannot be read, or is not a Boolean, counts as false.
bool flag(AccessibilitySystem& ax, const AXElement& element, const char* attribute) {
    auto read = ax.copyAttributeValue(element, attribute);
    if (!read.ok()) return false;
    const auto* value = std::get_if<bool>(&*read.value);
    return value && *value;
}

// Unknown presence gives false here, so a caller that must tell unknown from unused has to test
// presence itself.
bool physicalInUse(const std::optional<std::vector<HostDisplayPresence>>& presence) {
    return presence && std::any_of(presence->begin(), presence->end(),
                                   [](const auto& display) { return display.isPhysicalInUse(); });
}

}  // namespace

HostVirtualDisplay::DisplayContext::DisplayContext(std::uint32_t displayID, HostDisplayRequest request,
                                                   std::shared_ptr<HostWindowRecoveryAuthority> authority,
                                                   RemoteDisplayState state)
    : displayID(displayID), request(request), authority(std::move(authority)), currentState_(state) {}

// makeSelection calls this with the process lock held. An empty arrangement leaves the stored one
// as it is.
void HostVirtualDisplay::DisplayContext::select(std::optional<HostDisplayArrangement> automaticArrangement,
                                                bool promote) {
    std::lock_guard guard(lock_);
    if (automaticArrangement) automaticArrangement_ = std::move(automaticArrangement);
    if (!promote) return;
    arrangementLease_ = HostDisplayArrangementLease::make(displayID, arrangement, apply);
    // A failed promotion is not an error for the session: it goes on with the display as an
    // extension and says so in its state.
    if (!arrangementLease_) currentState_ = {RemoteDisplayMode::extended, RemoteDisplayStatus::primaryUnavailable};
}

RemoteDisplayState HostVirtualDisplay::DisplayContext::state() const {
    std::lock_guard guard(lock_);
    return currentState_;
}

RemoteDisplayState HostVirtualDisplay::DisplayContext::refreshState() {
    auto& system = DisplaySystem::current();
    // Tested twice, first under lock_ alone so that frequent reads return cheaply, then again
    // under both locks, because another thread may have refreshed in between.
    const auto due = [&] { return authority->isActive() && system.uptime() - lastRefresh_ >= refreshInterval; };
    {
        std::lock_guard guard(lock_);
        if (!due()) return currentState_;
    }
    // This runs on the session queue, which must never wait for a window recovery or a
    // restoration: while one holds the process's lock, this refresh is skipped and the next
    // read tries again.
    std::unique_lock process(hostDisplayContextLock(), std::try_to_lock);
    std::lock_guard guard(lock_);
    if (!process.owns_lock() || !due()) return currentState_;
    // Stamped before the work, so a refresh that fails also waits a full interval before the next
    // one.
    lastRefresh_ = system.uptime();

    if (request.mode != RemoteDisplayMode::automatic) {
        // A fixed mode is only watched: once solo has lost the primary role it is reported as
        // extended, and nothing here promotes the display again.
        if (currentState_.mode == RemoteDisplayMode::solo && system.mainDisplayID() != displayID)
            currentState_ = {RemoteDisplayMode::extended, RemoteDisplayStatus::primaryUnavailable};
        return currentState_;
    }
    refreshAutomatic();
    return currentState_;
}

// Under both locks.
void HostVirtualDisplay::DisplayContext::refreshAutomatic() {
    auto& system = DisplaySystem::current();
    const auto presence = localDisplayPresence();
    const std::uint32_t main = system.mainDisplayID();

    // The virtual display may have become main without this context's doing while no physical one
    // was in use. Adopting that change gives the context a lease, so the role can be handed back
    // later. Presence must be known, since unknown also reads as not in use.
    if (main == displayID && !arrangementLease_ && presence && !physicalInUse(presence) && automaticArrangement_)
        arrangementLease_ = HostDisplayArrangementLease::observing(*automaticArrangement_, displayID, arrangement, apply);

    // Left empty when no action is tried, which the policy can tell from an attempt that failed.
    std::optional<bool> succeeded;
    switch (HostDisplayPolicy::automaticAction(presence, main == displayID)) {
    case HostDisplayPolicy::AutomaticAction::promoteRemote:
        // Windows go back first: the promotion shifts every origin, after which their saved frames
        // would no longer fit.
        restoreWindows();
        // The earlier lease forgets its change first, so its release cannot undo the new one.
        if (arrangementLease_) arrangementLease_->abandon();
        arrangementLease_.reset();
        arrangementLease_ = HostDisplayArrangementLease::make(displayID, arrangement, apply);
        succeeded = arrangementLease_ != nullptr;
        break;
    case HostDisplayPolicy::AutomaticAction::recoverPhysical: {
        restoreWindows();
        std::vector<std::uint32_t> physical;
        const auto ownedIDs = ownedDisplayIDs();
        // Only awake, active displays that this process did not create qualify. Without a readable
        // arrangement the list stays empty.
        if (auto current = arrangement()) {
            for (const auto& screen : current->screens) {
                if (std::find(ownedIDs.begin(), ownedIDs.end(), screen.id) != ownedIDs.end()) continue;
                if (system.isActive(screen.id) && !system.isAsleep(screen.id)) physical.push_back(screen.id);
            }
        }
        // Sorted so that the fallback, the first candidate present, does not depend on the order
        // the system lists displays in.
        std::sort(physical.begin(), physical.end());
        // Without a lease there is nothing to hand back, and success then rests on which display
        // is main now.
        const auto restoration = arrangementLease_ ? arrangementLease_->restorePrimary(physical)
                                                   : HostDisplayArrangementLease::Restoration::changed;
        // A failed attempt keeps the lease, so a later refresh can try again; after the other
        // results it no longer holds a change.
        if (restoration != HostDisplayArrangementLease::Restoration::failed) arrangementLease_.reset();
        succeeded = restoration == HostDisplayArrangementLease::Restoration::restored ||
                    system.mainDisplayID() != displayID;
        break;
    }
    case HostDisplayPolicy::AutomaticAction::none:
        // While another display is main, its layout is remembered as the reference for adopting a
        // later promotion.
        if (main != displayID) automaticArrangement_ = arrangement();
        break;
    }
    // The main display is read anew, because the action above may just have changed it.
    currentState_ =
        HostDisplayPolicy::automaticState(currentState_, system.mainDisplayID() == displayID, presence, succeeded);
}

// Runs on the main thread for bringWindows. Collects the ordinary applications other than this
// process, and the area their windows should fit into.
bool HostVirtualDisplay::DisplayContext::collect(std::vector<std::int32_t>& applications, Rect& target) const {
    if (!authority->isActive()) return false;
    const auto self = static_cast<std::int32_t>(getpid());
    for (const auto& application : Workspace::shared().runningApplications()) {
        if (application.activationPolicy == RunningApplication::ActivationPolicy::regular &&
            application.processIdentifier != self)
            applications.push_back(application.processIdentifier);
    }
    const Rect bounds = DisplaySystem::current().displayBounds(displayID);
    // A display without an area can't take windows, so the list is emptied and the caller stops.
    if (!(bounds.size.width > 0) || !(bounds.size.height > 0)) {
        applications.clear();
        return false;
    }
    target = bounds;
    for (const auto& screen : Workspace::shared().screens()) {
        if (screen.number != displayID) continue;
        // For a screen frame from y = 0 to 800 whose visible part ends at 775, the top inset is
        // 800 - 775 = 25, so with bounds starting at 0 the target starts at y = 25.
        const Rect& v = screen.visibleFrame;
        const Rect& s = screen.frame;
        // The usable area, from the toolkit's bottom-left space into the windows' top-left one.
        target = Rect{{bounds.minX() + v.minX() - s.minX(), bounds.minY() + s.maxY() - v.maxY()},
                      {v.size.width, v.size.height}};
        break;
    }
    return true;
}

HostWindowRecoveryResult HostVirtualDisplay::DisplayContext::bringWindows() {
    const HostWindowRecoveryResult unavailable{0, 0, HostWindowRecoveryStatus::unavailable};
    if (!authority->isActive()) return unavailable;
    auto& ax = AccessibilitySystem::current();
    if (!ax.processTrusted()) return {0, 0, HostWindowRecoveryStatus::permissionRequired};

    std::vector<std::int32_t> applications;
    Rect target;
    bool hasTarget = false;
    // Read before the context lock, so the main thread never waits for it here.
    MainThread::sync([&] { hasTarget = collect(applications, target); });
    if (!hasTarget) return unavailable;

    std::lock_guard process(hostDisplayContextLock());
    const auto current = arrangement();
    // Asked again because the authority may have been withdrawn during the wait for the lock.
    if (!authority->isActive() || !current) return unavailable;
    // Frames saved under another arrangement would put windows in the wrong place, so they are
    // forgotten rather than restored.
    if (windowArrangement_ && !(*windowArrangement_ == *current)) windowPlacements_.abandon();
    windowArrangement_ = current;

    HostWindowRecoveryResult result{0, 0, HostWindowRecoveryStatus::complete};
    bool failed = false;
    bool stopped = false;
    for (auto pid : applications) {
        // Checked for each application and again for each window, since a slow application can use
        // up the timeout on every call.
        if (!authority->isActive()) {
            stopped = true;
            break;
        }
        const AXElement application = ax.createApplication(pid);
        ax.setMessagingTimeout(application, messagingTimeout);
        const auto windows = ax.copyAttributeValue(application, AXAttribute::windows);
        const auto* list = windows.ok() ? windows.elements() : nullptr;
        // One application that won't list its windows spoils the final status but does not stop
        // the others.
        if (!list) {
            failed = true;
            continue;
        }
        for (const auto& window : *list) {
            if (!authority->isActive()) {
                failed = true;
                break;
            }
            ax.setMessagingTimeout(window, messagingTimeout);
            // A minimized window is passed over without being counted, so it does not prevent a
            // complete result; a full-screen one does.
            if (flag(ax, window, AXAttribute::minimized)) continue;
            if (flag(ax, window, AXAttribute::fullScreen)) {
                ++result.skipped;
                continue;
            }
            const auto frame = windowFrame(window);
            if (!frame) {
                ++result.skipped;
                continue;
            }
            if (rectContainsRect(target, *frame)) continue;
            const AXWindowIdentity identity{window};
            // A window already placed by an earlier run that lies outside the target again is left
            // where it is.
            if (windowPlacements_.owns(identity)) {
                ++result.skipped;
                continue;
            }
            // The first setter writes only while the authority is active. The second has none, so
            // it can still write after the authority is withdrawn.
            const bool moved = windowPlacements_.move(
                identity, target, [window] { return windowFrame(window); },
                [window, guard = authority](const Rect& to) { return setWindowFrame(to, window, guard); },
                [window](const Rect& to) { return setWindowFrame(to, window, nullptr); });
            if (moved)
                ++result.moved;
            else
                ++result.skipped;
        }
    }
    // A single skipped window is enough to withhold the complete status, while the counts still
    // report what was moved.
    if (stopped || result.skipped > 0 || failed) result.status = HostWindowRecoveryStatus::unavailable;

    // Taken only after the slow window work, so that reading the state never waits for it.
    std::lock_guard guard(lock_);
    currentState_ = HostDisplayPolicy::afterWindowRecovery(currentState_, result);
    return result;
}

// Under the context lock.
void HostVirtualDisplay::DisplayContext::restoreWindows() {
    std::lock_guard process(hostDisplayContextLock());
    const auto current = arrangement();
    // Windows return only if the displays lie as they did when the windows were moved; otherwise
    // the saved frames are dropped.
    if (windowArrangement_ && current && *windowArrangement_ == *current)
        windowPlacements_.restoreIfUnchanged();
    else
        windowPlacements_.abandon();
    windowArrangement_.reset();
}

// Windows come first, because restoring the displays would change the arrangement and make
// restoreWindows drop the saved frames. A second call finds no lease and no placements left to
// restore.
void HostVirtualDisplay::DisplayContext::restore() {
    std::lock_guard process(hostDisplayContextLock());
    restoreWindows();
    std::unique_ptr<HostDisplayArrangementLease> lease;
    {
        std::lock_guard guard(lock_);
        if (arrangementLease_) arrangementLease_->restoreIfUnchanged();
        // Moved out so that its destructor, which tries once more if the restoration just failed,
        // runs without lock_ but still under the process lock.
        lease = std::move(arrangementLease_);
    }
}

}  // namespace kavri
