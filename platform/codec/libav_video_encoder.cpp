#include "platform/codec/libav_video_encoder.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <mutex>
#include <thread>

namespace kavri {

namespace av {

void quietLogging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace av

namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

int encoderThreads() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(cores, 8u));
}

}  // namespace

std::unique_ptr<LibavVideoEncoder> LibavVideoEncoder::open(const Settings& settings, std::string& error) {
    av::quietLogging();
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 != 0 || settings.height % 2 != 0 ||
        settings.fps < 1 || settings.bitRate < 1) {
        error = "invalid encoder dimensions, rate or bit rate";
        return nullptr;
    }
    std::unique_ptr<LibavVideoEncoder> encoder(new LibavVideoEncoder(settings));
    if (!encoder->openContext(error)) {
        return nullptr;
    }
    return encoder;
}

bool LibavVideoEncoder::openContext(std::string& error) {
    const bool hevc = settings_.family == nal::Family::hevc;
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (codec == nullptr) {
        error = hevc ? "libx265 unavailable" : "libx264 unavailable";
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
    if (hevc) {
        // Frame threads would hold frames back; wavefront threads inside the frame stay on.
        context->thread_count = 1;
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context->priv_data, "profile", settings_.main444Ten ? "main444-10" : "main", 0);
        av_opt_set(context->priv_data, "x265-params",
                   "log-level=error:open-gop=0:keyint=-1:scenecut=0:bframes=0:rc-lookahead=0:"
                   "frame-threads=1:repeat-headers=0:aud=0",
                   0);
    } else {
        context->thread_count = encoderThreads();
        context->thread_type = FF_THREAD_SLICE;
        av_opt_set(context->priv_data, "preset", "superfast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context->priv_data, "profile", "high", 0);
        av_opt_set(context->priv_data, "x264-params", "keyint=infinite:scenecut=0:bframes=0:rc-lookahead=0", 0);
    }
    av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
        error = "encoder refused the configuration: " + avError(status);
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
        error = "frame allocation failed: " + avError(status);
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

bool LibavVideoEncoder::convert(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height,
                                std::string& error) {
    if (!scale_ || width != scaleWidth_ || height != scaleHeight_) {
        scale_.reset(sws_getContext(width, height, AV_PIX_FMT_BGRA, settings_.width, settings_.height,
                                    static_cast<AVPixelFormat>(frame_->format), SWS_BILINEAR, nullptr, nullptr,
                                    nullptr));
        if (!scale_) {
            error = "pixel conversion unavailable";
            return false;
        }
        // Full-range RGB in, video-range BT.709 YCbCr out.
        const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scale_.get(), matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
        scaleWidth_ = width;
        scaleHeight_ = height;
    }
    if (const int status = av_frame_make_writable(frame_.get()); status < 0) {
        error = "frame not writable: " + avError(status);
        return false;
    }
    const std::uint8_t* source[4] = {bgra, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {static_cast<int>(bytesPerRow), 0, 0, 0};
    sws_scale(scale_.get(), source, sourceStride, 0, height, frame_->data, frame_->linesize);
    return true;
}

bool LibavVideoEncoder::encode(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height,
                               bool forceKeyframe, Output& out, std::string& error) {
    if (reopenBeforeNextFrame_) {
        reopenBeforeNextFrame_ = false;
        if (!openContext(error)) {
            return false;
        }
    }
    if (!convert(bgra, bytesPerRow, width, height, error)) {
        return false;
    }
    frame_->pts = nextPts_++;
    frame_->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (const int status = avcodec_send_frame(context_.get(), frame_.get()); status < 0) {
        error = "encoder refused the frame: " + avError(status);
        return false;
    }
    const int status = avcodec_receive_packet(context_.get(), packet_.get());
    if (status < 0) {
        // Zero-latency settings make this unreachable; a frame held back is an error, not a delay.
        error = "encoder held the frame back: " + avError(status);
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
