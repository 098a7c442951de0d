#pragma once

#include <string_view>

namespace kavri {

// Attachment keys of an image buffer and the tag values the platform writes under them.
struct ImageBufferKey {
    static constexpr std::string_view colorPrimaries = "CVImageBufferColorPrimaries";
    static constexpr std::string_view transferFunction = "CVImageBufferTransferFunction";
    static constexpr std::string_view yCbCrMatrix = "CVImageBufferYCbCrMatrix";
    static constexpr std::string_view iccProfile = "CVImageBufferICCProfile";
};

struct ImageBufferTag {
    static constexpr std::string_view primariesITU_R_709_2 = "ITU_R_709_2";
    static constexpr std::string_view primariesP3_D65 = "P3_D65";
    static constexpr std::string_view transferITU_R_709_2 = "ITU_R_709_2";
    static constexpr std::string_view transferSRGB = "IEC_sRGB";
    static constexpr std::string_view matrixITU_R_709_2 = "ITU_R_709_2";
};

// Extension keys of a video format description. The colour extensions share the image
// buffer's keys, as on the platform.
struct FormatDescriptionKey {
    static constexpr std::string_view colorPrimaries = ImageBufferKey::colorPrimaries;
    static constexpr std::string_view transferFunction = ImageBufferKey::transferFunction;
    static constexpr std::string_view yCbCrMatrix = ImageBufferKey::yCbCrMatrix;
    static constexpr std::string_view iccProfile = ImageBufferKey::iccProfile;
    static constexpr std::string_view fullRangeVideo = "FullRangeVideo";
    static constexpr std::string_view bitsPerComponent = "BitsPerComponent";
    static constexpr std::string_view sampleDescriptionExtensionAtoms = "SampleDescriptionExtensionAtoms";
};

}  // namespace kavri
