/*
 * Converts a caller's BGRA picture into an encoder's frame, scaling and changing colour space in
 * one libswscale call. convert compares the picture and frame with what the current context was
 * built for, has makeContext build another when they differ, and lends the pixels to source_ for
 * the length of that call. After a failed build no context is left, so the next call tries again.
 */
#include "platform/codec/picture_converter.hpp"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>

namespace kavri {

PictureConverter::PictureConverter(int threads) : threads_(std::max(1, threads)), source_(av_frame_alloc()) {}

bool PictureConverter::makeContext(int width, int height, const AVFrame& frame, std::string& error) {
    av::Scale context(sws_alloc_context());
    if (!context) {
        error = "pixel conversion unavailable";
        return false;
    }
    SwsContext* raw = context.get();
    // Only sws_scale_frame runs on the slice threads; plain sws_scale stays on one.
    if (av_opt_set_int(raw, "srcw", width, 0) < 0 || av_opt_set_int(raw, "srch", height, 0) < 0 ||
        av_opt_set_int(raw, "src_format", AV_PIX_FMT_BGRA, 0) < 0 || av_opt_set_int(raw, "dstw", frame.width, 0) < 0 ||
        av_opt_set_int(raw, "dsth", frame.height, 0) < 0 || av_opt_set_int(raw, "dst_format", frame.format, 0) < 0 ||
        av_opt_set_int(raw, "sws_flags", scaleFlags, 0) < 0 || av_opt_set_int(raw, "threads", threads_, 0) < 0 ||
        sws_init_context(raw, nullptr, nullptr) < 0) {
        error = "pixel conversion unavailable";
        return false;
    }
    // Full-range RGB in, video-range BT.709 YCbCr out; the slice contexts follow the parent.
    const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
    // The last three arguments are brightness, contrast and saturation in 16.16 fixed point: an
    // offset of 0 and two factors of 1.0 (1 << 16 = 65536), so the picture's levels are not
    // adjusted.
    if (sws_setColorspaceDetails(raw, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16) < 0) {
        error = "pixel conversion unavailable";
        return false;
    }
    // The context and the sizes it is valid for are stored together, after the last step that can
    // fail, so they cannot disagree.
    context_ = std::move(context);
    sourceWidth_ = width;
    sourceHeight_ = height;
    frameWidth_ = frame.width;
    frameHeight_ = frame.height;
    frameFormat_ = frame.format;
    return true;
}

bool PictureConverter::convert(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height,
                               AVFrame& frame, std::string& error) {
    if (!source_) {
        error = "out of memory";
        return false;
    }
    if (!context_ || width != sourceWidth_ || height != sourceHeight_ || frame.width != frameWidth_ ||
        frame.height != frameHeight_ || frame.format != frameFormat_) {
        context_.reset();
        if (!makeContext(width, height, frame, error)) {
            return false;
        }
    }
    // libswscale reads the caller's picture in place.
    const std::size_t size = bytesPerRow * static_cast<std::size_t>(height);
    // sws_scale_frame takes a reference to the source frame, and libavutil copies the pixels of a
    // frame that has no buffer. The borrowed buffer avoids that copy. It spans whole rows: 7680
    // bytes by 1080 rows is 8,294,400 bytes.
    source_->buf[0] = av::borrowedBuffer(const_cast<std::uint8_t*>(bgra), size, true);
    if (source_->buf[0] == nullptr) {
        error = "out of memory";
        return false;
    }
    source_->data[0] = const_cast<std::uint8_t*>(bgra);
    source_->linesize[0] = static_cast<int>(bytesPerRow);
    source_->width = width;
    source_->height = height;
    source_->format = AV_PIX_FMT_BGRA;
    const int status = sws_scale_frame(context_.get(), &frame, source_.get());
    // Runs before the status check so that a failed conversion also lets go of the caller's
    // memory, and leaves source_ blank for the next picture.
    av_frame_unref(source_.get());
    if (status < 0) {
        error = "pixel conversion failed: " + av::errorText(status);
        return false;
    }
    return true;
}

}  // namespace kavri
