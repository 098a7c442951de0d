/*
 * Gives the clipboard and history events empty bodies, so an owner overrides just those it
 * handles.
 */
#include "KavriMac/device/session/client_clipboard_observer.hpp"

namespace kavri {

void ClientClipboardObserver::clipboardProgress(std::int64_t, std::int64_t, std::uint64_t) {}
void ClientClipboardObserver::clipboardDone(const ClipboardResult&, std::uint64_t) {}
void ClientClipboardObserver::clipboardPushBegin(const Clipboard::Kind&, std::int64_t, std::uint64_t) {}
// The default leaves the pushed file where it is; an owner that accepts pushes overrides this to
// take it.
void ClientClipboardObserver::clipboardPush(const Clipboard::Kind&, const std::filesystem::path&, std::uint64_t) {}
void ClientClipboardObserver::historyItem(std::uint64_t, const std::string&, bool, std::optional<std::uint64_t>, bool,
                                          std::uint64_t) {}
void ClientClipboardObserver::historyEpoch(std::optional<std::uint64_t>, std::uint64_t) {}

} // namespace kavri
