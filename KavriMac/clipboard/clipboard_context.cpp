/*
 * Assembles the context for real use from the caller's main queue and process-wide parts; the
 * pictures queue is a function-local static, so each context shares one instance.
 */
#include "KavriMac/clipboard/clipboard_context.hpp"

#include "KavriMac/clipboard/clipboard_files.hpp"
#include "core/asio_queue.hpp"

namespace kavri {

ClipboardContext ClipboardContext::system(std::shared_ptr<Queue> main) {
    return ClipboardContext{std::move(main), ClipboardFiles::sharedQueue(), Pasteboard::general(), sharedPicturesQueue()};
}

std::shared_ptr<Queue> ClipboardContext::sharedPicturesQueue() {
    static auto pictures = std::make_shared<AsioQueue>("orbitlane.kavri.clipboard-pictures");
    return pictures;
}

}  // namespace kavri
