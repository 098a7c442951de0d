#include "KavriMac/clipboard/clipboard_context.hpp"

#include "KavriMac/clipboard/clipboard_files.hpp"

namespace kavri {

ClipboardContext ClipboardContext::system(std::shared_ptr<Queue> main) {
    return ClipboardContext{std::move(main), ClipboardFiles::sharedQueue(), Pasteboard::general()};
}

}  // namespace kavri
