#pragma once

#include "core/queue.hpp"
#include "platform/workspace/bitmap_image.hpp"
#include "platform/workspace/pasteboard.hpp"

#include <memory>

namespace kavri {

// Where clipboard work outside the session queue runs, and the pasteboard it writes.
struct ClipboardContext {
    std::shared_ptr<Queue> main;  // pasteboard reads and writes, result reports
    std::shared_ptr<Queue> files;  // saving received files
    std::shared_ptr<Pasteboard> pasteboard;
    // Decoding and converting received pictures, seconds of work for a large one: never the main
    // queue. Empty: the files queue.
    std::shared_ptr<Queue> pictures{};

    const std::shared_ptr<Queue>& picturesQueue() const { return pictures ? pictures : files; }

    // The general pasteboard and the shared files and pictures queues, with the application's
    // main queue.
    static ClipboardContext system(std::shared_ptr<Queue> main);
    // The process-wide serial queue "orbitlane.kavri.clipboard-pictures", made on first use.
    static std::shared_ptr<Queue> sharedPicturesQueue();
};

// The largest picture the host decodes, received or copied: a device cannot make the Mac
// decode a gigabyte-sized image.
inline constexpr BitmapImage::Limits clipboardImageLimits{256U << 20, 50'000'000};

}  // namespace kavri
