/*
 * Encodes BGRA pictures to H.264 through libavcodec, one packet out for each frame in. Opening
 * configures the encoder and collects its parameter sets once; each encode call then converts the
 * picture into the shared frame, sends it and expects the packet straight away. The bit rate may
 * change between frames, while size, frame rate and colour tags are fixed when the context opens.
 */
#include "platform/codec/libav_video_encoder.hpp"

#include "platform/codec/encoder_tuning.hpp"

extern "C" {
#include <libavutil/opt.h>
}

namespace kavri {

std::unique_ptr<PictureEncoder> LibavVideoEncoder::open(const Settings& settings, std::string& error) {
    const EncoderTuning tuning = EncoderTuning::of(settings.family, settings.width, settings.height);
    std::unique_ptr<LibavVideoEncoder> encoder(new LibavVideoEncoder(settings, tuning.conversionThreads));
    // The order matters only on success; if either step fails the half-built encoder is destroyed
    // here and the caller gets null with the reason in error.
    if (!encoder->openContext(error) || !encoder->allocateFrame(error)) {
        return nullptr;
    }
    return encoder;
}

// The context and packet are built in locals and moved into the members at the end, so every early
// return frees them and leaves the members untouched.
bool LibavVideoEncoder::openContext(std::string& error) {
    const EncoderTuning tuning = EncoderTuning::of(nal::Family::h264, settings_.width, settings_.height);
    const AVCodec* codec = avcodec_find_encoder_by_name(tuning.library);
    if (codec == nullptr) {
        error = std::string(tuning.library) + " unavailable";
        return false;
    }
    av::CodecContext context(avcodec_alloc_context3(codec));
    av::Packet packet(av_packet_alloc());
    if (!context || !packet) {
        error = "out of memory";
        return false;
    }
    context->width = settings_.width;
    context->height = settings_.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so encode can use a plain counter as the timestamp: at 60 fps, pts
    // 120 is two seconds in.
    context->time_base = AVRational{1, settings_.fps};
    context->framerate = AVRational{settings_.fps, 1};
    context->bit_rate = settings_.bitRate;
    context->rc_max_rate = settings_.bitRate;
    // Low-latency rate control keeps the buffer to about one frame, so no frame waits on another.
    context->rc_buffer_size = bufferBits(settings_);
    context->max_b_frames = 0;
    context->gop_size = -1;
    // Puts the parameter sets in extradata, where they are read after opening, instead of in front
    // of each key frame.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context->color_primaries = settings_.primaries;
    context->color_trc = settings_.transfer;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    context->thread_count = tuning.threads;
    context->thread_type = FF_THREAD_SLICE;
    // Private options are read when the codec opens, so they must be set before avcodec_open2.
    av_opt_set(context->priv_data, "preset", tuning.preset, 0);
    av_opt_set(context->priv_data, "tune", tuning.tune, 0);
    av_opt_set(context->priv_data, "profile", "high", 0);
    av_opt_set(context->priv_data, "x264-params", tuning.params, 0);
    av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
        error = "encoder refused the configuration: " + av::errorText(status);
        return false;
    }
    std::vector<std::vector<std::uint8_t>> sets;
    appendParameterSets({context->extradata, static_cast<std::size_t>(context->extradata_size)}, sets);
    if (sets.empty()) {
        error = "encoder gave no parameter sets";
        return false;
    }
    context_ = std::move(context);
    packet_ = std::move(packet);
    parameterSets_ = std::move(sets);
    return true;
}

void LibavVideoEncoder::setBitRate(int bitRate) {
    if (bitRate < 1 || bitRate == settings_.bitRate) {
        return;
    }
    // Stored first because bufferBits works from settings_ and must see the new rate.
    settings_.bitRate = bitRate;
    // libx264 reconfigures its rate control in place when these change between frames.
    context_->bit_rate = bitRate;
    context_->rc_max_rate = bitRate;
    context_->rc_buffer_size = bufferBits(settings_);
}

bool LibavVideoEncoder::encode(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height,
                               bool forceKeyframe, Output& out, std::string& error) {
    if (!convert(bgra, bytesPerRow, width, height, error)) {
        return false;
    }
    // The counter advances even if the encoder then refuses the frame, so a timestamp is never
    // used twice.
    frame_->pts = nextPts_++;
    // The frame object is reused, so the type is set on each call; otherwise one forced key frame
    // would force all that follow. NONE leaves the choice to the encoder.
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
    // The sets accompany every output, not just key frames.
    out.parameterSets = parameterSets_;
    out.units.clear();
    out.units.reserve(static_cast<std::size_t>(packet_->size) + 16);
    appendPictureUnits({packet_->data, static_cast<std::size_t>(packet_->size)}, out.units);
    out.keyframe = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_.get());
    return true;
}

}  // namespace kavri
