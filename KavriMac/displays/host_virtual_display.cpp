/*
 * Creates a session's virtual display and ties its lifetime to a lease, or answers with mirroring
 * when the policy or the creation rules it out. The lease's closures share the display and its
 * context, which keeps both alive for as long as the closures exist. The remaining functions are
 * the platform side the contexts work through: arrangement snapshots, an all-or-nothing apply, and
 * window frames read and written through accessibility. Two process-wide locks are used: one
 * covers single accesses to the set of owned IDs, the recursive one orders changes to the desktop.
 */
#include "KavriMac/displays/host_virtual_display.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include "KavriMac/displays/host_virtual_display_context.hpp"
#include "KavriMac/displays/kavri_virtual_display.hpp"
#include "KavriMac/media/virtual_display_modes.hpp"
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/control.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/display/display_system.hpp"

namespace kavri {
namespace {

// A function-local static is built on first use, and the language makes that thread-safe.
std::mutex& ownedLock() {
    static std::mutex lock;
    return lock;
}

// The caller must hold ownedLock() for as long as it uses the reference.
std::set<std::uint32_t>& owned() {
    static std::set<std::uint32_t> ids;
    return ids;
}

// A size and rate the virtual display can take, as the native-size capability would carry it.
bool virtualDisplayCanTake(const HostDisplayRequest& request) {
    // Going through the capability text applies the same limits as a size that arrives on the
    // wire: 1920 by 1080 becomes the capability name followed by "=1920x1080".
    const std::string token = std::string(Capability::nativeResolution) + "=" + std::to_string(request.width) +
                              "x" + std::to_string(request.height);
    return Control::requestedNativeVideoSize(token).has_value() &&
           (request.framesPerSecond == 120 || request.framesPerSecond == 60);
}

std::optional<AXValue> readValue(AccessibilitySystem& ax, const AXElement& element, const char* attribute) {
    auto read = ax.copyAttributeValue(element, attribute);
    if (!read.ok()) return std::nullopt;
    return read.value;
}

AXError write(AccessibilitySystem& ax, const AXElement& window, const char* attribute, AXValue value,
              const std::shared_ptr<HostWindowRecoveryAuthority>& authority) {
    if (!authority) return ax.setAttributeValue(window, attribute, value);
    // Stays in place when the authority does not run the closure, so a refused write looks like a
    // failed one to the caller.
    AXError result = AXErrorCode::cannotComplete;
    authority->perform([&] {
        result = ax.setAttributeValue(window, attribute, value);
        return result == AXErrorCode::success;
    });
    return result;
}

bool settable(AccessibilitySystem& ax, const AXElement& window, const char* attribute) {
    // An error while asking counts as not settable.
    auto answer = ax.isAttributeSettable(window, attribute);
    return answer.error == AXErrorCode::success && answer.settable;
}

}  // namespace

std::recursive_mutex& hostDisplayContextLock() {
    // Recursive because a context's restore holds it while calling restoreWindows, which takes it
    // again.
    static std::recursive_mutex lock;
    return lock;
}

bool HostVirtualDisplay::automaticEnabled() {
    const auto stored = UserDefaults::standard().value(preferenceKey);
    // Absence is tested apart from the value, so a preference that was never written counts as on.
    if (!stored) return true;
    return UserDefaults::standard().boolean(preferenceKey);
}

std::vector<std::uint32_t> HostVirtualDisplay::ownedDisplayIDs() {
    std::lock_guard guard(ownedLock());
    // Returns a copy in ascending order, so callers can search it without the lock.
    return {owned().begin(), owned().end()};
}

HostDisplaySelection HostVirtualDisplay::makeSelection(const HostDisplayRequest& request) {
    const auto presence = localDisplayPresence();
    // Resolved first as though a virtual display can be made; a mirror answer ends here, before
    // anything is created.
    auto state = HostDisplayPolicy::resolve(request.mode, presence, automaticEnabled(), true);
    if (state.mode == RemoteDisplayMode::mirror) return {nullptr, state};

    std::shared_ptr<KavriVirtualDisplay> display;
    if (virtualDisplayCanTake(request)) {
        display = KavriVirtualDisplay::create(static_cast<std::uint64_t>(request.width),
                                              static_cast<std::uint64_t>(request.height),
                                              static_cast<std::uint64_t>(request.framesPerSecond));
    }
    // Resolved again with the display known to be unavailable, so the reported state agrees with
    // the missing lease.
    if (!display) return {nullptr, HostDisplayPolicy::resolve(request.mode, presence, automaticEnabled(), false)};

    const std::uint32_t id = display->displayID();
    {
        std::lock_guard guard(ownedLock());
        // From here on localDisplayPresence marks the display as the process's own instead of a
        // local one.
        owned().insert(id);
    }
    auto authority = std::make_shared<HostWindowRecoveryAuthority>();
    auto context = std::make_shared<DisplayContext>(id, request, authority, state);
    {
        // Held across the snapshot and the promotion, so no other context can rearrange displays
        // between the two.
        std::lock_guard guard(hostDisplayContextLock());
        std::optional<HostDisplayArrangement> automatic;
        // Taken before the context changes anything; it is the reference against which a later
        // promotion by the system is recognised.
        if (request.mode == RemoteDisplayMode::automatic) automatic = arrangement();
        context->select(std::move(automatic), state.mode == RemoteDisplayMode::solo);
    }

    const int requestWidth = request.width;
    const int requestHeight = request.height;
    auto lease = std::make_shared<HostDisplayLease>(
        id, [context] { return context->refreshState(); }, authority, [context] { return context->bringWindows(); },
        [context] { context->restore(); },
        [display, requestWidth, requestHeight](int width, int height) {
            // Sizes are checked against the modes of the original request, not the current size,
            // so earlier resizes do not shift what is allowed.
            if (!VirtualDisplayModes(requestWidth, requestHeight).supports(width, height)) return false;
            return display->resize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
        },
        [context, display, id] {
            // The order matters: windows and the primary role go back while the display still
            // exists, since without it the arrangement would no longer match the saved one and
            // nothing would be restored. The ID is removed last, so the display counts as owned
            // until it has been invalidated.
            context->restore();
            display->invalidate();
            std::lock_guard guard(ownedLock());
            owned().erase(id);
        });
    // The state is read back from the context because a failed promotion has by now turned solo
    // into extended.
    return {lease, context->state()};
}

std::shared_ptr<HostDisplayLease> HostVirtualDisplay::makeLease(int width, int height, int fps) {
    return makeSelection(HostDisplayRequest{width, height, fps, RemoteDisplayMode::automatic}).lease;
}

std::optional<std::vector<HostDisplayPresence>> HostVirtualDisplay::localDisplayPresence() {
    auto& system = DisplaySystem::current();
    const auto online = system.onlineDisplayList();
    // No answer from the system stays distinct from an empty list, so the policy can tell unknown
    // from no displays.
    if (!online) return std::nullopt;
    const auto ownedIDs = ownedDisplayIDs();
    std::vector<HostDisplayPresence> presence;
    for (auto id : *online) {
        presence.push_back({system.isActive(id), system.isAsleep(id),
                            std::find(ownedIDs.begin(), ownedIDs.end(), id) != ownedIDs.end()});
    }
    return presence;
}

std::optional<HostDisplayArrangement> HostVirtualDisplay::arrangement() {
    auto& system = DisplaySystem::current();
    const auto online = system.onlineDisplayList();
    if (!online || online->empty()) return std::nullopt;
    HostDisplayArrangement snapshot;
    for (auto id : *online) {
        // One mirrored display voids the whole snapshot: an arrangement holds only origins, and
        // apply could not rebuild a mirror set from them.
        if (system.isInMirrorSet(id)) return std::nullopt;
    }
    snapshot.mainDisplayID = system.mainDisplayID();
    for (auto id : *online) snapshot.screens.push_back({id, system.displayBounds(id)});
    return snapshot;
}

// Origins are collected in one configuration, and a single bad or refused one cancels them all, so
// a false return before completion has moved nothing.
bool HostVirtualDisplay::apply(const HostDisplayArrangement& arrangement) {
    auto configuration = DisplaySystem::current().beginConfiguration();
    if (!configuration) return false;
    // The main display is configured last; the others keep their order.
    auto screens = arrangement.screens;
    std::stable_partition(screens.begin(), screens.end(),
                          [&](const auto& screen) { return screen.id != arrangement.mainDisplayID; });
    // Converting a double outside the 32-bit range to an integer is undefined, so the rounded
    // origins are checked against these limits, which a double holds exactly.
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    for (const auto& screen : screens) {
        const double x = std::round(screen.frame.minX());
        const double y = std::round(screen.frame.minY());
        if (!std::isfinite(x) || !std::isfinite(y) || x < lowest || x > highest || y < lowest || y > highest ||
            configuration->configureOrigin(screen.id, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)) !=
                0) {
            configuration->cancel();
            return false;
        }
    }
    // An app-only configuration lasts no longer than the process, so the system drops it even if
    // no restoration ever runs.
    return configuration->complete(DisplayConfiguration::forAppOnly) == 0;
}

std::optional<Rect> HostVirtualDisplay::windowFrame(const AXElement& window) {
    auto& ax = AccessibilitySystem::current();
    const auto position = readValue(ax, window, AXAttribute::position);
    if (!position) return std::nullopt;
    const auto size = readValue(ax, window, AXAttribute::size);
    if (!size) return std::nullopt;
    // An attribute of an unexpected type is treated like one that can't be read.
    const auto* point = std::get_if<Point>(&*position);
    const auto* extent = std::get_if<Size>(&*size);
    if (!point || !extent) return std::nullopt;
    return Rect{*point, *extent};
}

bool HostVirtualDisplay::setWindowFrame(const Rect& frame, const AXElement& window,
                                        const std::shared_ptr<HostWindowRecoveryAuthority>& authority) {
    if (authority && !authority->isActive()) return false;
    auto& ax = AccessibilitySystem::current();
    const auto current = windowFrame(window);
    if (!current) return false;
    // Asked before the size is touched, so a window that can't be moved is not resized first.
    if (!settable(ax, window, AXAttribute::position)) return false;
    // The size is written only when it differs, which lets a window of fixed size still be moved.
    const bool resizing = !(frame.size == current->size);
    if (resizing) {
        if (!settable(ax, window, AXAttribute::size)) return false;
        if (write(ax, window, AXAttribute::size, frame.size, authority) != AXErrorCode::success) return false;
    }
    if (write(ax, window, AXAttribute::position, frame.origin, authority) == AXErrorCode::success) return true;
    if (!resizing) return false;
    // Only the size took effect: put it back.
    const auto now = windowFrame(window);
    // The undo runs only if the window shows exactly the half-done state, the old origin with the
    // new size. It bypasses the authority, so it still works after that has been withdrawn.
    if (now && *now == Rect{current->origin, frame.size})
        ax.setAttributeValue(window, AXAttribute::size, current->size);
    return false;
}

}  // namespace kavri
