/*
 * Times hand-written picture encoding: a base class owns the pixel conversion and the clock, and
 * two subclasses each own one encoder. encode() wraps the caller's pixels, converts them into the
 * shared frame_, then calls the subclass's encodeFrame(), which hands finished packets to the sink
 * on the calling thread. Pictures are given in order from index 0, because the index serves as the
 * timestamp and also selects the key frame. flush() belongs after the last encode(), since it
 * tells the encoder that no more input follows. Setup problems end the process instead of being
 * returned.
 */
#pragma once

// The codec layer's conversion and encoding done by hand with its own settings
// (EncoderTuning): libswscale and libavcodec's libx264, or libx265 driven directly. Benchmarks
// compare our layers with these loops, so what the layers add is the difference.

#include "KavriMac/media/video_encoder.hpp"
#include "platform/codec/encoder_tuning.hpp"
#include "platform/codec/picture_converter.hpp"
#include "platform/libav/handles.hpp"
#include "platform/media/pixel_buffer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <x265.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kavri::bench {

// Exits with status 1, so a constructor that calls this never leaves a half-built encoder for the
// caller to handle.
[[noreturn]] inline void bareFailure(const std::string& problem) {
    std::cerr << "bare codec: " << problem << "\n";
    std::exit(1);
}

// encode() takes the source size from here, not from the picture, so both must agree.
struct BareStream {
    int width = 1920;
    int height = 1080;
    int fps = 60;
    bool fourFourFour = false;  // HEVC main 4:4:4 10-bit
};

class BareEncoder {
public:
    // One compressed picture in Annex B form, in output order.
    using PacketSink = std::function<void(std::span<const std::uint8_t> annexB, std::int64_t pts)>;

    BareEncoder(const BareStream& stream, int conversionThreads) : stream_(stream) {
        format_ = stream.fourFourFour ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
        frame_ = av_frame_alloc();
        frame_->format = format_;
        frame_->width = stream.width;
        frame_->height = stream.height;
        // The buffer is sized from the format, width and height set just above, so those must come
        // first.
        av_frame_get_buffer(frame_, 0);
        source_ = av_frame_alloc();
        scale_ = sws_alloc_context();
        av_opt_set_int(scale_, "srcw", stream.width, 0);
        av_opt_set_int(scale_, "srch", stream.height, 0);
        av_opt_set_int(scale_, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(scale_, "dstw", stream.width, 0);
        av_opt_set_int(scale_, "dsth", stream.height, 0);
        av_opt_set_int(scale_, "dst_format", format_, 0);
        av_opt_set_int(scale_, "sws_flags", PictureConverter::scaleFlags, 0);
        // The thread count has to be set before sws_init_context(), which builds the slice
        // workers.
        av_opt_set_int(scale_, "threads", conversionThreads, 0);
        if (sws_init_context(scale_, nullptr, nullptr) < 0) bareFailure("the plain conversion did not open");
        const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
        // Full-range input (1) becomes limited-range output (0), so white at 255 lands on luma 235
        // in 8 bits or 940 in 10. This must agree with the range and matrix the encoders write
        // into the stream. 1 << 16 is 1.0 in 16.16 fixed point, leaving contrast and saturation
        // unchanged.
        sws_setColorspaceDetails(scale_, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
    }
    // Virtual because make() answers a base pointer; the subclass closes its encoder before the
    // frames are freed here.
    virtual ~BareEncoder() {
        sws_freeContext(scale_);
        av_frame_free(&source_);
        av_frame_free(&frame_);
    }
    BareEncoder(const BareEncoder&) = delete;
    BareEncoder& operator=(const BareEncoder&) = delete;

    // The encoder for the tuning's library.
    static std::unique_ptr<BareEncoder> make(const BareStream& stream, const EncoderTuning& tuning);

    // Converts and encodes one picture (a key frame when `index` is 0); answers the milliseconds
    // it took. Pictures that come out go to `sink`, when one is given.
    double encode(const PixelBuffer& picture, int index, const PacketSink& sink = {}) {
        const auto& plane = picture.planes().front();
        const auto begin = std::chrono::steady_clock::now();
        // libavcodec may still hold a reference to the previous picture's buffer. In that case
        // this gives frame_ a new one, so the conversion can't overwrite pixels still in use.
        av_frame_make_writable(frame_);
        auto* pixels = const_cast<std::uint8_t*>(plane.bytes.data());
        // With a buffer attached, sws_scale_frame() can reference the source; without one,
        // referencing the frame would copy the whole picture and inflate the measured time.
        source_->buf[0] = av::borrowedBuffer(pixels, plane.bytes.size(), true);
        source_->data[0] = pixels;
        source_->linesize[0] = static_cast<int>(plane.bytesPerRow);
        source_->width = stream_.width;
        source_->height = stream_.height;
        source_->format = AV_PIX_FMT_BGRA;
        sws_scale_frame(scale_, frame_, source_);
        // This also resets the frame's size, format and pointers, which is why they are filled in
        // again on each call.
        av_frame_unref(source_);
        encodeFrame(index, sink);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    }

    // The parameter sets in Annex B form, for a decoder to start from.
    virtual std::vector<std::uint8_t> headers() = 0;
    // Gives out what the encoder still holds.
    virtual void flush(const PacketSink& sink) = 0;

protected:
    // Reads the picture from frame_, which encode() has just filled. It runs inside the timed
    // span, so time spent in the sink counts too.
    virtual void encodeFrame(int index, const PacketSink& sink) = 0;

    const BareStream stream_;
    // Chosen in the base constructor, so the subclass constructors can already rely on it.
    AVPixelFormat format_;
    AVFrame* frame_ = nullptr;

private:
    AVFrame* source_ = nullptr;
    SwsContext* scale_ = nullptr;
};

class BareX264 final : public BareEncoder {
public:
    BareX264(const BareStream& stream, const EncoderTuning& tuning) : BareEncoder(stream, tuning.conversionThreads) {
        const AVCodec* codec = avcodec_find_encoder_by_name(tuning.library);
        if (codec == nullptr) bareFailure(std::string(tuning.library) + " unavailable");
        context_ = avcodec_alloc_context3(codec);
        const int bitRate = VideoEncoder::defaultBitRate;
        context_->width = stream.width;
        context_->height = stream.height;
        context_->pix_fmt = format_;
        context_->time_base = AVRational{1, stream.fps};
        context_->framerate = AVRational{stream.fps, 1};
        context_->bit_rate = bitRate;
        context_->rc_max_rate = bitRate;
        // The buffer holds one frame interval of bits: 6,000,000 bit/s at 60 fps would give
        // 100,000. The floor of 1 keeps the division from reaching 0, which would mean no buffer
        // limit.
        context_->rc_buffer_size = std::max(1, bitRate / stream.fps);
        context_->max_b_frames = 0;
        // A negative size leaves the key frame interval to libx264 and the tuning's params.
        context_->gop_size = -1;
        // Puts the parameter sets into extradata, where headers() reads them.
        context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        context_->color_primaries = AVCOL_PRI_BT709;
        context_->color_trc = AVCOL_TRC_IEC61966_2_1;
        context_->colorspace = AVCOL_SPC_BT709;
        context_->color_range = AVCOL_RANGE_MPEG;
        context_->thread_count = tuning.threads;
        // Slice threads split one picture among them; frame threads would delay output by several
        // pictures.
        context_->thread_type = FF_THREAD_SLICE;
        av_opt_set(context_->priv_data, "preset", tuning.preset, 0);
        av_opt_set(context_->priv_data, "tune", tuning.tune, 0);
        av_opt_set(context_->priv_data, "profile", "high", 0);
        av_opt_set(context_->priv_data, "x264-params", tuning.params, 0);
        av_opt_set_int(context_->priv_data, "forced-idr", 1, 0);
        if (avcodec_open2(context_, codec, nullptr) < 0) bareFailure("the plain encoder did not open");
        packet_ = av_packet_alloc();
    }
    ~BareX264() override {
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }

    std::vector<std::uint8_t> headers() override {
        return {context_->extradata, context_->extradata + context_->extradata_size};
    }
    void flush(const PacketSink& sink) override {
        // A null frame starts draining; the encoder accepts no more pictures after it.
        avcodec_send_frame(context_, nullptr);
        receive(sink);
    }

private:
    void encodeFrame(int index, const PacketSink& sink) override {
        frame_->pts = index;
        frame_->pict_type = index == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(context_, frame_);
        receive(sink);
    }
    void receive(const PacketSink& sink) {
        // Ends when the encoder wants more input or is fully drained. Packets are taken out even
        // without a sink, and the bytes a sink sees last only until the unref.
        while (avcodec_receive_packet(context_, packet_) == 0) {
            if (sink) sink({packet_->data, static_cast<std::size_t>(packet_->size)}, packet_->pts);
            av_packet_unref(packet_);
        }
    }

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
};

class BareX265 final : public BareEncoder {
public:
    BareX265(const BareStream& stream, const EncoderTuning& tuning) : BareEncoder(stream, tuning.conversionThreads) {
        const bool ten = format_ == AV_PIX_FMT_YUV444P10LE;
        // The API is fetched by bit depth, and null means this libx265 has no build for it.
        api_ = x265_api_get(ten ? 10 : 8);
        if (api_ == nullptr) bareFailure("libx265 unavailable");
        param_ = api_->param_alloc();
        api_->param_default_preset(param_, tuning.preset, tuning.tune);
        for (const auto& [name, value] : tuning.paramPairs()) {
            if (api_->param_parse(param_, name.c_str(), value.c_str()) != 0) bareFailure("libx265 refused " + name);
        }
        // x265 counts in kilobits, unlike libavcodec: 6,000,000 becomes 6000, and at 60 fps the
        // buffer below is 100.
        const int kilobits = VideoEncoder::defaultBitRate / 1000;
        param_->sourceWidth = stream.width;
        param_->sourceHeight = stream.height;
        param_->fpsNum = static_cast<std::uint32_t>(stream.fps);
        param_->fpsDenom = 1;
        param_->internalCsp = ten ? X265_CSP_I444 : X265_CSP_I420;
        param_->vui.bEnableVideoSignalTypePresentFlag = 1;
        param_->vui.videoFormat = 5;
        param_->vui.bEnableColorDescriptionPresentFlag = 1;
        // The libav constants fit here because both libraries use the standard's own code points.
        param_->vui.colorPrimaries = AVCOL_PRI_BT709;
        param_->vui.transferCharacteristics = AVCOL_TRC_IEC61966_2_1;
        param_->vui.matrixCoeffs = AVCOL_SPC_BT709;
        param_->rc.rateControlMode = X265_RC_ABR;
        param_->rc.bitrate = kilobits;
        param_->rc.vbvMaxBitrate = kilobits;
        param_->rc.vbvBufferSize = std::max(1, kilobits / stream.fps);
        // Applied after internalCsp is set, because the profile is checked against the chroma
        // format.
        api_->param_apply_profile(param_, ten ? "main444-10" : "main");
        encoder_ = api_->encoder_open(param_);
        if (encoder_ == nullptr) bareFailure("the plain encoder did not open");
    }
    ~BareX265() override {
        api_->encoder_close(encoder_);
        api_->param_free(param_);
    }

    std::vector<std::uint8_t> headers() override {
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        if (api_->encoder_headers(encoder_, &nals, &count) < 0) bareFailure("libx265 gave no headers");
        // The units' memory belongs to the encoder, so they are copied out before answering.
        return joined(nals, count);
    }
    void flush(const PacketSink& sink) override {
        x265_picture encoded;
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        // A null picture asks for what is still held; 0 means nothing is left, and a negative
        // result also ends the loop.
        while (api_->encoder_encode(encoder_, &nals, &count, nullptr, &encoded) > 0) {
            if (sink && count > 0) sink(joined(nals, count), encoded.pts);
        }
    }

private:
    void encodeFrame(int index, const PacketSink& sink) override {
        x265_picture picture;
        // Fills the uninitialised struct with defaults matching param_, such as bit depth and
        // colour space, before the fields below are set.
        api_->picture_init(param_, &picture);
        for (int plane = 0; plane < 3; ++plane) {
            picture.planes[plane] = frame_->data[plane];
            picture.stride[plane] = frame_->linesize[plane];
        }
        picture.pts = index;
        picture.sliceType = index == 0 ? X265_TYPE_IDR : X265_TYPE_AUTO;
        x265_picture encoded;
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        // A result of 0 means the encoder kept the picture for later. When one does come out it
        // may be an earlier one, so the timestamp passed on is encoded.pts and not index.
        if (api_->encoder_encode(encoder_, &nals, &count, &picture, &encoded) > 0 && sink && count > 0) {
            sink(joined(nals, count), encoded.pts);
        }
    }
    // x265's units already carry their start codes.
    static std::vector<std::uint8_t> joined(const x265_nal* nals, std::uint32_t count) {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < count; ++i) bytes.insert(bytes.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        return bytes;
    }

    const x265_api* api_ = nullptr;
    x265_param* param_ = nullptr;
    x265_encoder* encoder_ = nullptr;
};

// Defined after both subclasses because it needs their complete types. Any name other than libx265
// goes to BareX264, which looks it up in libavcodec and exits if it isn't there.
inline std::unique_ptr<BareEncoder> BareEncoder::make(const BareStream& stream, const EncoderTuning& tuning) {
    if (std::string(tuning.library) == "libx265") return std::make_unique<BareX265>(stream, tuning);
    return std::make_unique<BareX264>(stream, tuning);
}

}  // namespace kavri::bench
