/*
 * Empty defaults for the desktop events around the picture; as none is pure virtual, an owner can
 * handle the pointer alone without writing stubs for the rest.
 */
#include "KavriMac/device/session/client_desktop_observer.hpp"

namespace kavri {

void ClientDesktopObserver::cursor(const Control&) {}
void ClientDesktopObserver::cursorReset() {}
void ClientDesktopObserver::brightness(double, std::uint16_t) {}
void ClientDesktopObserver::displayState(const RemoteDisplayState&, std::uint64_t) {}
void ClientDesktopObserver::systemActionFailure(const std::string&, std::uint64_t) {}
void ClientDesktopObserver::windowRecovery(const HostWindowRecoveryResult&, std::uint64_t) {}
void ClientDesktopObserver::companion(std::optional<DeviceKind>, bool, std::uint64_t) {}

} // namespace kavri
