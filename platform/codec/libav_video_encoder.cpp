#include "platform/codec/libav_video_encoder.hpp"

#include "platform/codec/encoder_tuning.hpp"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>

namespace kavri {

std::unique_ptr<LibavVideoEncoder> LibavVideoEncoder::open(const Settings& settings, std::string& error) {
    av::quietLogging();
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 != 0 || settings.height % 2 != 0 ||
        settings.fps < 1 || settings.bitRate < 1) {
        error = "invalid encoder dimensions, rate or bit rate";
        return nullptr;
    }
    std::unique_ptr<LibavVideoEncoder> encoder(
        new LibavVideoEncoder(settings, EncoderTuning::of(settings.family).conversionThreads));
    if (!encoder->openContext(error)) {
        return nullptr;
    }
    return encoder;
}

bool LibavVideoEncoder::openContext(std::string& error) {
    const bool hevc = settings_.family == nal::Family::hevc;
    const EncoderTuning tuning = EncoderTuning::of(settings_.family);
    const AVCodec* codec = avcodec_find_encoder_by_name(tuning.library);
    if (codec == nullptr) {
        error = std::string(tuning.library) + " unavailable";
        return false;
    }
    av::CodecContext context(avcodec_alloc_context3(codec));
    av::Frame frame(av_frame_alloc());
    av::Packet packet(av_packet_alloc());
    if (!context || !frame || !packet) {
        error = "out of memory";
        return false;
    }
    const AVPixelFormat format = settings_.main444Ten ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
    context->width = settings_.width;
    context->height = settings_.height;
    context->pix_fmt = format;
    context->time_base = AVRational{1, settings_.fps};
    context->framerate = AVRational{settings_.fps, 1};
    context->bit_rate = settings_.bitRate;
    context->rc_max_rate = settings_.bitRate;
    // Low-latency rate control keeps the buffer to about one frame, so no frame waits on another.
    context->rc_buffer_size = settings_.lowLatency ? std::max(1, settings_.bitRate / settings_.fps) : settings_.bitRate;
    context->max_b_frames = 0;
    context->gop_size = -1;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context->color_primaries = settings_.primaries;
    context->color_trc = settings_.transfer;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    context->thread_count = tuning.threads;
    if (!hevc) {
        context->thread_type = FF_THREAD_SLICE;
    }
    av_opt_set(context->priv_data, "preset", tuning.preset, 0);
    av_opt_set(context->priv_data, "tune", tuning.tune, 0);
    av_opt_set(context->priv_data, "profile", hevc ? (settings_.main444Ten ? "main444-10" : "main") : "high", 0);
    av_opt_set(context->priv_data, hevc ? "x265-params" : "x264-params", tuning.params, 0);
    av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
        error = "encoder refused the configuration: " + av::errorText(status);
        return false;
    }
    std::vector<std::vector<std::uint8_t>> sets;
    const std::span<const std::uint8_t> extradata(context->extradata, static_cast<std::size_t>(context->extradata_size));
    for (const auto unit : nal::splitAnnexB(extradata)) {
        if (nal::isParameterSet(settings_.family, nal::unitType(settings_.family, unit))) {
            sets.emplace_back(unit.begin(), unit.end());
        }
    }
    if (sets.empty()) {
        error = "encoder gave no parameter sets";
        return false;
    }
    frame->format = format;
    frame->width = settings_.width;
    frame->height = settings_.height;
    frame->color_primaries = settings_.primaries;
    frame->color_trc = settings_.transfer;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0) {
        error = "frame allocation failed: " + av::errorText(status);
        return false;
    }
    context_ = std::move(context);
    frame_ = std::move(frame);
    packet_ = std::move(packet);
    parameterSets_ = std::move(sets);
    nextPts_ = 0;
    return true;
}

void LibavVideoEncoder::setBitRate(int bitRate) {
    if (bitRate < 1 || bitRate == settings_.bitRate) {
        return;
    }
    settings_.bitRate = bitRate;
    if (settings_.family == nal::Family::h264) {
        // libx264 reconfigures its rate control in place when these change between frames.
        context_->bit_rate = bitRate;
        context_->rc_max_rate = bitRate;
        context_->rc_buffer_size = settings_.lowLatency ? std::max(1, bitRate / settings_.fps) : bitRate;
    } else {
        // libavcodec cannot retune libx265 in place: the stream restarts at the new rate.
        reopenBeforeNextFrame_ = true;
    }
}

bool LibavVideoEncoder::encode(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height,
                               bool forceKeyframe, Output& out, std::string& error) {
    if (reopenBeforeNextFrame_) {
        reopenBeforeNextFrame_ = false;
        if (!openContext(error)) {
            return false;
        }
    }
    if (const int status = av_frame_make_writable(frame_.get()); status < 0) {
        error = "frame not writable: " + av::errorText(status);
        return false;
    }
    if (!converter_.convert(bgra, bytesPerRow, width, height, *frame_, error)) {
        return false;
    }
    frame_->pts = nextPts_++;
    frame_->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (const int status = avcodec_send_frame(context_.get(), frame_.get()); status < 0) {
        error = "encoder refused the frame: " + av::errorText(status);
        return false;
    }
    const int status = avcodec_receive_packet(context_.get(), packet_.get());
    if (status < 0) {
        // Zero-latency settings make this unreachable; a frame held back is an error, not a delay.
        error = "encoder held the frame back: " + av::errorText(status);
        return false;
    }
    out.parameterSets = parameterSets_;
    out.units.clear();
    out.units.reserve(static_cast<std::size_t>(packet_->size) + 16);
    const std::span<const std::uint8_t> data(packet_->data, static_cast<std::size_t>(packet_->size));
    for (const auto unit : nal::splitAnnexB(data)) {
        // Parameter sets travel out of band; the encoder's informational SEI is not needed.
        if (nal::isPicture(settings_.family, nal::unitType(settings_.family, unit))) {
            nal::appendLengthPrefixed(out.units, unit);
        }
    }
    out.keyframe = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_.get());
    return true;
}

}  // namespace kavri
