/*
 * Maps libavutil colour codes to image-buffer tags by exact match. A code that is not listed, the
 * unspecified value included, gives none rather than a default.
 */
#include "platform/codec/color_tags.hpp"

#include "platform/media/image_buffer_keys.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace kavri {

std::optional<std::string> primariesTag(int code) {
    if (code == AVCOL_PRI_BT709) return std::string(ImageBufferTag::primariesITU_R_709_2);
    if (code == AVCOL_PRI_SMPTE432) return std::string(ImageBufferTag::primariesP3_D65);
    return std::nullopt;
}

std::optional<std::string> transferTag(int code) {
    if (code == AVCOL_TRC_BT709) return std::string(ImageBufferTag::transferITU_R_709_2);
    if (code == AVCOL_TRC_IEC61966_2_1) return std::string(ImageBufferTag::transferSRGB);
    return std::nullopt;
}

// BT.709 is the one matrix with a tag, so an RGB matrix code yields none.
std::optional<std::string> matrixTag(int code) {
    if (code == AVCOL_SPC_BT709) return std::string(ImageBufferTag::matrixITU_R_709_2);
    return std::nullopt;
}

}  // namespace kavri
