/*
 * Looks only at the first attachment; if that is no dictionary, the result is null.
 */
#include "platform/media/sample_buffer.hpp"

namespace kavri {

const MediaDictionary* SampleBuffer::firstAttachment() const {
    if (!attachments || attachments->empty()) {
        return nullptr;
    }
    return attachments->front().dictionary();
}

}  // namespace kavri
