// Encodes synthetic screen frames through VideoEncoder and, interleaved frame by frame on the
// same frames, with libswscale and the encoder library (libavcodec's libx264, libx265) in one
// plain loop that uses the codec layer's own settings, so the ratio is what our layers add. Prints one JSON object:
// {"codec", "width", "height", "fps", "frames", "cores", "settings": {...}, "encode_fps",
//  "encode_ms": {"p50", "p95"}, "realtime", "mbps", "bare_encode_ms": {"p50", "p95"}, "ratio",
//  "convert_ms": {"p50", "single_thread_p50"}}.
// "realtime" is the frame interval over the p95 encode time: at least 1 means the stream holds.
//
// kavri-codec-bench [--size WxH] [--fps N] [--codec h264|hevc|hevc444] [--frames N]

#include "KavriMac/media/video_encoder.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/encoder_tuning.hpp"
#include "platform/codec/picture_converter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <nlohmann/json.hpp>
#include <x265.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int width = 1920;
    int height = 1080;
    int fps = 60;
    std::string codec = "hevc";
    int frames = 300;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "kavri-codec-bench: " << problem
              << "\nusage: kavri-codec-bench [--size WxH] [--fps N] [--codec h264|hevc|hevc444] [--frames N]\n";
    std::exit(2);
}

int number(const std::string& text, int low, int high, const char* name) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used != text.size() || value < low || value > high) throw std::out_of_range(name);
        return value;
    } catch (const std::exception&) {
        usage(std::string("bad ") + name + " '" + text + "'");
    }
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) usage("missing value for " + flag);
        const std::string value = argv[++i];
        if (flag == "--size") {
            const auto x = value.find('x');
            if (x == std::string::npos) usage("bad size '" + value + "'");
            options.width = number(value.substr(0, x), 64, 3840, "width");
            options.height = number(value.substr(x + 1), 64, 3840, "height");
            if (options.width % 2 != 0 || options.height % 2 != 0) usage("sides must be even");
        } else if (flag == "--fps") {
            options.fps = number(value, 1, 120, "fps");
        } else if (flag == "--codec") {
            if (value != "h264" && value != "hevc" && value != "hevc444") usage("bad codec '" + value + "'");
            options.codec = value;
        } else if (flag == "--frames") {
            options.frames = number(value, 1, 100000, "frames");
        } else {
            usage("unknown option " + flag);
        }
    }
    return options;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void keepPixels(void*, std::uint8_t*) {}

[[noreturn]] void fail(const std::string& problem) {
    std::cerr << "kavri-codec-bench: " << problem << "\n";
    std::exit(1);
}

// The session's conversion and encoding done by hand with the codec layer's settings: what the
// layers above the libraries cost is the difference between the two loops.
class BareEncoder {
public:
    BareEncoder(const Options& options, int conversionThreads) : options_(options) {
        format_ = options.codec == "hevc444" ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
        frame_ = av_frame_alloc();
        frame_->format = format_;
        frame_->width = options.width;
        frame_->height = options.height;
        av_frame_get_buffer(frame_, 0);
        source_ = av_frame_alloc();
        scale_ = sws_alloc_context();
        av_opt_set_int(scale_, "srcw", options.width, 0);
        av_opt_set_int(scale_, "srch", options.height, 0);
        av_opt_set_int(scale_, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(scale_, "dstw", options.width, 0);
        av_opt_set_int(scale_, "dsth", options.height, 0);
        av_opt_set_int(scale_, "dst_format", format_, 0);
        av_opt_set_int(scale_, "sws_flags", kavri::PictureConverter::scaleFlags, 0);
        av_opt_set_int(scale_, "threads", conversionThreads, 0);
        if (sws_init_context(scale_, nullptr, nullptr) < 0) fail("the plain conversion did not open");
        const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scale_, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
    }
    virtual ~BareEncoder() {
        sws_freeContext(scale_);
        av_frame_free(&source_);
        av_frame_free(&frame_);
    }
    BareEncoder(const BareEncoder&) = delete;
    BareEncoder& operator=(const BareEncoder&) = delete;

    // Converts and encodes one picture; answers the milliseconds it took.
    double encode(const kavri::PixelBuffer& picture, int index) {
        const auto& plane = picture.planes().front();
        const auto begin = Clock::now();
        av_frame_make_writable(frame_);
        auto* pixels = const_cast<std::uint8_t*>(plane.bytes.data());
        source_->buf[0] = av_buffer_create(pixels, plane.bytes.size(), keepPixels, nullptr, AV_BUFFER_FLAG_READONLY);
        source_->data[0] = pixels;
        source_->linesize[0] = static_cast<int>(plane.bytesPerRow);
        source_->width = options_.width;
        source_->height = options_.height;
        source_->format = AV_PIX_FMT_BGRA;
        sws_scale_frame(scale_, frame_, source_);
        av_frame_unref(source_);
        encodeFrame(index);
        return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    }

protected:
    virtual void encodeFrame(int index) = 0;

    const Options& options_;
    AVPixelFormat format_;
    AVFrame* frame_ = nullptr;

private:
    AVFrame* source_ = nullptr;
    SwsContext* scale_ = nullptr;
};

class BareX264 final : public BareEncoder {
public:
    BareX264(const Options& options, const kavri::EncoderTuning& tuning)
        : BareEncoder(options, tuning.conversionThreads) {
        const AVCodec* codec = avcodec_find_encoder_by_name(tuning.library);
        if (codec == nullptr) fail(std::string(tuning.library) + " unavailable");
        context_ = avcodec_alloc_context3(codec);
        const int bitRate = kavri::VideoEncoder::defaultBitRate;
        context_->width = options.width;
        context_->height = options.height;
        context_->pix_fmt = format_;
        context_->time_base = AVRational{1, options.fps};
        context_->framerate = AVRational{options.fps, 1};
        context_->bit_rate = bitRate;
        context_->rc_max_rate = bitRate;
        context_->rc_buffer_size = std::max(1, bitRate / options.fps);
        context_->max_b_frames = 0;
        context_->gop_size = -1;
        context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        context_->color_primaries = AVCOL_PRI_BT709;
        context_->color_trc = AVCOL_TRC_IEC61966_2_1;
        context_->colorspace = AVCOL_SPC_BT709;
        context_->color_range = AVCOL_RANGE_MPEG;
        context_->thread_count = tuning.threads;
        context_->thread_type = FF_THREAD_SLICE;
        av_opt_set(context_->priv_data, "preset", tuning.preset, 0);
        av_opt_set(context_->priv_data, "tune", tuning.tune, 0);
        av_opt_set(context_->priv_data, "profile", "high", 0);
        av_opt_set(context_->priv_data, "x264-params", tuning.params, 0);
        av_opt_set_int(context_->priv_data, "forced-idr", 1, 0);
        if (avcodec_open2(context_, codec, nullptr) < 0) fail("the plain encoder did not open");
        packet_ = av_packet_alloc();
    }
    ~BareX264() override {
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }

private:
    void encodeFrame(int index) override {
        frame_->pts = index;
        frame_->pict_type = index == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(context_, frame_);
        while (avcodec_receive_packet(context_, packet_) == 0) av_packet_unref(packet_);
    }

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
};

class BareX265 final : public BareEncoder {
public:
    BareX265(const Options& options, const kavri::EncoderTuning& tuning)
        : BareEncoder(options, tuning.conversionThreads) {
        const bool ten = format_ == AV_PIX_FMT_YUV444P10LE;
        api_ = x265_api_get(ten ? 10 : 8);
        if (api_ == nullptr) fail("libx265 unavailable");
        param_ = api_->param_alloc();
        api_->param_default_preset(param_, tuning.preset, tuning.tune);
        for (const auto& [name, value] : tuning.paramPairs()) {
            if (api_->param_parse(param_, name.c_str(), value.c_str()) != 0) fail("libx265 refused " + name);
        }
        const int kilobits = kavri::VideoEncoder::defaultBitRate / 1000;
        param_->sourceWidth = options.width;
        param_->sourceHeight = options.height;
        param_->fpsNum = static_cast<std::uint32_t>(options.fps);
        param_->fpsDenom = 1;
        param_->internalCsp = ten ? X265_CSP_I444 : X265_CSP_I420;
        param_->vui.bEnableVideoSignalTypePresentFlag = 1;
        param_->vui.videoFormat = 5;
        param_->vui.bEnableColorDescriptionPresentFlag = 1;
        param_->vui.colorPrimaries = AVCOL_PRI_BT709;
        param_->vui.transferCharacteristics = AVCOL_TRC_IEC61966_2_1;
        param_->vui.matrixCoeffs = AVCOL_SPC_BT709;
        param_->rc.rateControlMode = X265_RC_ABR;
        param_->rc.bitrate = kilobits;
        param_->rc.vbvMaxBitrate = kilobits;
        param_->rc.vbvBufferSize = std::max(1, kilobits / options.fps);
        api_->param_apply_profile(param_, ten ? "main444-10" : "main");
        encoder_ = api_->encoder_open(param_);
        if (encoder_ == nullptr) fail("the plain encoder did not open");
    }
    ~BareX265() override {
        api_->encoder_close(encoder_);
        api_->param_free(param_);
    }

private:
    void encodeFrame(int index) override {
        x265_picture picture;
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
        api_->encoder_encode(encoder_, &nals, &count, &picture, &encoded);
    }

    const x265_api* api_ = nullptr;
    x265_param* param_ = nullptr;
    x265_encoder* encoder_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const kavri::VideoCodec codec = options.codec == "h264" ? kavri::VideoCodec::h264 : kavri::VideoCodec::hevc;
    const kavri::HEVCProfile profile =
        options.codec == "hevc444" ? kavri::HEVCProfile::main44410 : kavri::HEVCProfile::main;
    const kavri::EncoderTuning tuning =
        kavri::EncoderTuning::of(codec == kavri::VideoCodec::h264 ? kavri::nal::Family::h264 : kavri::nal::Family::hevc,
                                 options.width, options.height);

    // Frames of the simulated screen's moving picture, reused in a loop; few enough to stay in memory.
    kavri::CaptureDisplay display{1, options.width, options.height, kavri::Rect{{0, 0}, {double(options.width), double(options.height)}}};
    std::vector<std::shared_ptr<kavri::PixelBuffer>> frames;
    for (int i = 0; i < std::min({options.frames, options.fps, 16}); ++i) {
        auto frame = std::make_shared<kavri::PixelBuffer>(kavri::PixelBuffer::bgra(options.width, options.height));
        kavri::SimulatedScreen::shared().render(*frame, display, static_cast<std::uint64_t>(i), true, true);
        frame->setColorSpace(kavri::ColorSpace{kavri::ColorSpace::sRGB});
        frames.push_back(std::move(frame));
    }

    std::shared_ptr<kavri::VideoEncoder> encoder;
    try {
        encoder = kavri::VideoEncoder::create(options.width, options.height, options.fps, codec,
                                              kavri::VideoEncoder::defaultBitRate, kavri::StreamColor::sRGB, profile,
                                              true, true);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    std::mutex mutex;
    std::condition_variable done;
    bool delivered = false;
    std::size_t bytes = 0;
    encoder->setOnFrame([&](std::vector<std::uint8_t> payload, bool, std::uint64_t) {
        std::lock_guard lock(mutex);
        bytes += payload.size();
        delivered = true;
        done.notify_one();
    });
    encoder->setOnError([&](const kavri::KavriError& error) { fail(error.what()); });
    std::unique_ptr<BareEncoder> bare;
    if (codec == kavri::VideoCodec::h264) {
        bare = std::make_unique<BareX264>(options, tuning);
    } else {
        bare = std::make_unique<BareX265>(options, tuning);
    }

    auto ours = [&](int i) {
        const auto begin = Clock::now();
        {
            std::lock_guard lock(mutex);
            delivered = false;
        }
        encoder->encode(frames[static_cast<std::size_t>(i) % frames.size()], kavri::MediaTime::make(i, options.fps),
                        i == 0);
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return delivered; });
        return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    };
    // The conversion alone, on the slice threads and on one thread, into a frame of its own.
    kavri::PictureConverter sliced(tuning.conversionThreads);
    kavri::PictureConverter single(1);
    kavri::av::Frame converted(av_frame_alloc());
    converted->format = options.codec == "hevc444" ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
    converted->width = options.width;
    converted->height = options.height;
    av_frame_get_buffer(converted.get(), 0);
    auto convert = [&](kavri::PictureConverter& converter, const kavri::PixelBuffer& picture) {
        const auto& plane = picture.planes().front();
        std::string error;
        const auto begin = Clock::now();
        if (!converter.convert(plane.bytes.data(), plane.bytesPerRow, options.width, options.height, *converted,
                               error)) {
            fail(error);
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    };

    // Frame by frame, in turns, so that every loop sees the same machine load.
    std::vector<double> times;
    std::vector<double> bareTimes;
    std::vector<double> slicedTimes;
    std::vector<double> singleTimes;
    for (int i = 0; i < options.frames; ++i) {
        const auto& picture = *frames[static_cast<std::size_t>(i) % frames.size()];
        if (i % 2 == 0) {
            times.push_back(ours(i));
            bareTimes.push_back(bare->encode(picture, i));
        } else {
            bareTimes.push_back(bare->encode(picture, i));
            times.push_back(ours(i));
        }
        slicedTimes.push_back(convert(sliced, picture));
        singleTimes.push_back(convert(single, picture));
    }
    encoder->invalidate();

    double total = 0;
    for (const double time : times) total += time;
    const double ours50 = percentile(times, 0.5);
    const double ours95 = percentile(times, 0.95);
    const double bare50 = percentile(bareTimes, 0.5);
    nlohmann::ordered_json result;
    result["codec"] = options.codec;
    result["width"] = options.width;
    result["height"] = options.height;
    result["fps"] = options.fps;
    result["frames"] = options.frames;
    result["cores"] = std::thread::hardware_concurrency();
    result["settings"] = {{"encoder", tuning.library},
                          {"preset", tuning.preset},
                          {"tune", tuning.tune},
                          {"params", tuning.params},
                          {"encoder_threads", tuning.threads},
                          {"conversion_threads", tuning.conversionThreads},
                          {"bit_rate", kavri::VideoEncoder::defaultBitRate},
                          {"vbv_buffer_bits", kavri::VideoEncoder::defaultBitRate / options.fps}};
    result["encode_fps"] = total > 0 ? double(options.frames) * 1000 / total : 0;
    result["encode_ms"] = {{"p50", ours50}, {"p95", ours95}};
    result["realtime"] = ours95 > 0 ? 1000.0 / options.fps / ours95 : 0;
    result["mbps"] = double(bytes) * 8 / (double(options.frames) / options.fps) / 1e6;
    result["bare_encode_ms"] = {{"p50", bare50}, {"p95", percentile(bareTimes, 0.95)}};
    result["ratio"] = bare50 > 0 ? ours50 / bare50 : 0;
    result["convert_ms"] = {{"p50", percentile(slicedTimes, 0.5)}, {"single_thread_p50", percentile(singleTimes, 0.5)}};
    std::cout << result.dump() << std::endl;
    return 0;
}
