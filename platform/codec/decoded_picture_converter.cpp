/*
 * Wraps one libswscale context and one reusable AVFrame shell to turn decoded pictures into BGRA
 * in memory the caller owns. The convert method compares the incoming frame with the geometry and
 * colour values that makeContext recorded, rebuilds the context on a mismatch, then points the
 * shell at the caller's rows and scales into them.
 */
#include "platform/codec/decoded_picture_converter.hpp"

#include "platform/codec/picture_threads.hpp"

extern "C" {
#include <libavutil/opt.h>
}

namespace kavri {

DecodedPictureConverter::DecodedPictureConverter() : destination_(av_frame_alloc()) {}

bool DecodedPictureConverter::makeContext(const AVFrame& frame) {
    av::Scale context(sws_alloc_context());
    if (!context) return false;
    SwsContext* raw = context.get();
    // Only sws_scale_frame runs on the slice threads; plain sws_scale stays on one.
    if (av_opt_set_int(raw, "srcw", frame.width, 0) < 0 || av_opt_set_int(raw, "srch", frame.height, 0) < 0 ||
        av_opt_set_int(raw, "src_format", frame.format, 0) < 0 || av_opt_set_int(raw, "dstw", frame.width, 0) < 0 ||
        av_opt_set_int(raw, "dsth", frame.height, 0) < 0 ||
        av_opt_set_int(raw, "dst_format", AV_PIX_FMT_BGRA, 0) < 0 ||
        av_opt_set_int(raw, "sws_flags", SWS_POINT, 0) < 0 ||
        av_opt_set_int(raw, "threads", pictureThreads(frame.width, frame.height), 0) < 0 ||
        sws_init_context(raw, nullptr, nullptr) < 0) {
        return false;
    }
    // The slice contexts follow the parent's colour details.
    const int* table = sws_getCoefficients(frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    // Source range is 1 for full-range pictures and 0 otherwise, while the BGRA side is always
    // full range. Brightness 0 with contrast and saturation at 1 << 16 (1.0 in 16.16 fixed point)
    // leaves the picture unadjusted.
    if (sws_setColorspaceDetails(raw, table, frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0, table, 1, 0, 1 << 16,
                                 1 << 16) < 0) {
        return false;
    }
    // Members change only after every step has succeeded. After a failure context_ stays empty, so
    // the next convert tries again even for an identical frame.
    context_ = std::move(context);
    width_ = frame.width;
    height_ = frame.height;
    format_ = frame.format;
    colorspace_ = frame.colorspace;
    range_ = frame.color_range;
    return true;
}

bool DecodedPictureConverter::convert(const AVFrame& frame, std::uint8_t* bgra, std::size_t bytesPerRow) {
    if (!destination_) return false;
    if (!context_ || frame.width != width_ || frame.height != height_ || frame.format != format_ ||
        frame.colorspace != colorspace_ || frame.color_range != range_) {
        context_.reset();
        if (!makeContext(frame)) return false;
    }
    // libswscale writes the caller's rows in place.
    destination_->buf[0] = av::borrowedBuffer(bgra, bytesPerRow * static_cast<std::size_t>(frame.height), false);
    // With no buffer reference sws_scale_frame would allocate a picture of its own and the
    // caller's rows would stay unwritten.
    if (destination_->buf[0] == nullptr) return false;
    destination_->data[0] = bgra;
    destination_->linesize[0] = static_cast<int>(bytesPerRow);
    destination_->width = frame.width;
    destination_->height = frame.height;
    destination_->format = AV_PIX_FMT_BGRA;
    const int status = sws_scale_frame(context_.get(), destination_.get(), &frame);
    // Runs on failure too, so no pointer to the caller's rows outlives the call. It also clears
    // the geometry, which is why each call sets it again.
    av_frame_unref(destination_.get());
    return status >= 0;
}

}  // namespace kavri
