/*
 * Holds what the H.264 and HEVC encoders have in common. open checks the settings and hands them
 * to the encoder class for their family; the helpers allocate one reusable input frame, fill it
 * from BGRA pictures and sort Annex B output into parameter sets and pictures. allocateFrame has
 * to succeed before convert is called, because convert uses frame_ without checking it.
 */
#include "platform/codec/picture_encoder.hpp"

#include "platform/codec/encoder_tuning.hpp"
#include "platform/codec/libav_video_encoder.hpp"
#include "platform/codec/x265_video_encoder.hpp"

#include <algorithm>

namespace kavri {

std::unique_ptr<PictureEncoder> PictureEncoder::open(const Settings& settings, std::string& error) {
    av::quietLogging();
    // 4:2:0 chroma has half the width and height, so odd sizes such as 1919x1080 are refused, for
    // 4:4:4 too. An fps of at least 1 also keeps the division in bufferBits defined.
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 != 0 || settings.height % 2 != 0 ||
        settings.fps < 1 || settings.bitRate < 1) {
        error = "invalid encoder dimensions, rate or bit rate";
        return nullptr;
    }
    if (settings.family == nal::Family::hevc) {
        return X265VideoEncoder::open(settings, error);
    }
    return LibavVideoEncoder::open(settings, error);
}

PictureEncoder::PictureEncoder(const Settings& settings, int conversionThreads)
    : settings_(settings), converter_(conversionThreads) {}

int PictureEncoder::bufferBits(const Settings& settings) {
    // At 6,000,000 bits a second and 60 fps, low latency gives 100,000 bits. A rate below the
    // frame rate would divide to 0, hence the floor of 1.
    return settings.lowLatency ? std::max(1, settings.bitRate / settings.fps) : settings.bitRate;
}

bool PictureEncoder::allocateFrame(std::string& error) {
    av::Frame frame(av_frame_alloc());
    if (!frame) {
        error = "out of memory";
        return false;
    }
    frame->format = settings_.main444Ten ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
    frame->width = settings_.width;
    frame->height = settings_.height;
    frame->color_primaries = settings_.primaries;
    frame->color_trc = settings_.transfer;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    // The format, width and height must be set before this call, which sizes the planes from them;
    // 0 lets libavutil choose the alignment.
    if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0) {
        error = "frame allocation failed: " + av::errorText(status);
        return false;
    }
    frame_ = std::move(frame);
    return true;
}

bool PictureEncoder::convert(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height,
                             std::string& error) {
    // If something else still holds a reference to the previous picture's buffers, this moves the
    // frame to new ones, so writing the next picture cannot change the earlier one.
    if (const int status = av_frame_make_writable(frame_.get()); status < 0) {
        error = "frame not writable: " + av::errorText(status);
        return false;
    }
    return converter_.convert(bgra, bytesPerRow, width, height, *frame_, error);
}

void PictureEncoder::appendParameterSets(std::span<const std::uint8_t> annexB,
                                         std::vector<std::vector<std::uint8_t>>& sets) const {
    for (const auto unit : nal::splitAnnexB(annexB)) {
        if (nal::isParameterSet(settings_.family, nal::unitType(settings_.family, unit))) {
            sets.emplace_back(unit.begin(), unit.end());
        }
    }
}

void PictureEncoder::appendPictureUnits(std::span<const std::uint8_t> annexB, std::vector<std::uint8_t>& units) const {
    for (const auto unit : nal::splitAnnexB(annexB)) {
        if (nal::isPicture(settings_.family, nal::unitType(settings_.family, unit))) {
            nal::appendLengthPrefixed(units, unit);
        }
    }
}

}  // namespace kavri
