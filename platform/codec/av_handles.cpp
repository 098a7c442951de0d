/*
 * Sets libav*'s global log level once and turns status codes into text.
 */
#include "platform/codec/av_handles.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace kavri::av {

void quietLogging() {
    static std::once_flag once;
    // Later calls do nothing, even if other code has changed the level since.
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

}  // namespace kavri::av
