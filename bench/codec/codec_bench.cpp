// Encodes synthetic screen frames through VideoEncoder and, on the same frames in the same run,
// with libswscale and libavcodec in one plain loop, and prints one JSON object:
// {"codec", "width", "height", "fps", "encode_fps", "encode_ms": {"p50", "p95"}, "mbps",
//  "bare_encode_ms": {"p50"}, "ratio"}.
//
// kavri-codec-bench [--size WxH] [--fps N] [--codec h264|hevc|hevc444] [--frames N]

#include "KavriMac/media/video_encoder.hpp"
#include "platform/capture/simulated_screen.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

// The same conversion and encoding as the encoder's session, done by hand.
std::vector<double> bareLoop(const Options& options, const std::vector<std::shared_ptr<kavri::PixelBuffer>>& frames) {
    const bool hevc = options.codec != "h264";
    const bool ten = options.codec == "hevc444";
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    const AVPixelFormat format = ten ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P;
    const int bitRate = kavri::VideoEncoder::defaultBitRate;
    context->width = options.width;
    context->height = options.height;
    context->pix_fmt = format;
    context->time_base = AVRational{1, options.fps};
    context->framerate = AVRational{options.fps, 1};
    context->bit_rate = bitRate;
    context->rc_max_rate = bitRate;
    context->rc_buffer_size = std::max(1, bitRate / options.fps);
    context->max_b_frames = 0;
    context->gop_size = -1;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_IEC61966_2_1;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    if (hevc) {
        context->thread_count = 1;
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context->priv_data, "profile", ten ? "main444-10" : "main", 0);
        av_opt_set(context->priv_data, "x265-params",
                   "log-level=error:open-gop=0:keyint=-1:scenecut=0:bframes=0:rc-lookahead=0:frame-threads=1:"
                   "repeat-headers=0:aud=0",
                   0);
    } else {
        context->thread_count = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
        context->thread_type = FF_THREAD_SLICE;
        av_opt_set(context->priv_data, "preset", "superfast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context->priv_data, "profile", "high", 0);
        av_opt_set(context->priv_data, "x264-params", "keyint=infinite:scenecut=0:bframes=0:rc-lookahead=0", 0);
    }
    av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
    if (avcodec_open2(context, codec, nullptr) < 0) {
        std::cerr << "kavri-codec-bench: the plain encoder did not open\n";
        std::exit(1);
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = options.width;
    frame->height = options.height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    SwsContext* scale = sws_getContext(options.width, options.height, AV_PIX_FMT_BGRA, options.width, options.height,
                                       format, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scale, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);

    std::vector<double> times;
    for (int i = 0; i < options.frames; ++i) {
        const auto& plane = frames[static_cast<std::size_t>(i) % frames.size()]->planes().front();
        const auto begin = Clock::now();
        av_frame_make_writable(frame);
        const std::uint8_t* source[4] = {plane.bytes.data(), nullptr, nullptr, nullptr};
        const int stride[4] = {static_cast<int>(plane.bytesPerRow), 0, 0, 0};
        sws_scale(scale, source, stride, 0, options.height, frame->data, frame->linesize);
        frame->pts = i;
        frame->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(context, frame);
        while (avcodec_receive_packet(context, packet) == 0) av_packet_unref(packet);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    sws_freeContext(scale);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const kavri::VideoCodec codec = options.codec == "h264" ? kavri::VideoCodec::h264 : kavri::VideoCodec::hevc;
    const kavri::HEVCProfile profile =
        options.codec == "hevc444" ? kavri::HEVCProfile::main44410 : kavri::HEVCProfile::main;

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
        std::cerr << "kavri-codec-bench: " << error.what() << "\n";
        return 1;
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
    encoder->setOnError([&](const kavri::KavriError& error) {
        std::cerr << "kavri-codec-bench: " << error.what() << "\n";
        std::exit(1);
    });

    std::vector<double> times;
    const auto runStart = Clock::now();
    for (int i = 0; i < options.frames; ++i) {
        const auto begin = Clock::now();
        {
            std::lock_guard lock(mutex);
            delivered = false;
        }
        encoder->encode(frames[static_cast<std::size_t>(i) % frames.size()],
                        kavri::MediaTime::make(i, options.fps), i == 0);
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return delivered; });
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - runStart).count();
    encoder->invalidate();

    const auto bare = bareLoop(options, frames);
    const double ours50 = percentile(times, 0.5);
    const double bare50 = percentile(bare, 0.5);
    nlohmann::ordered_json result;
    result["codec"] = options.codec;
    result["width"] = options.width;
    result["height"] = options.height;
    result["fps"] = options.fps;
    result["encode_fps"] = double(options.frames) / seconds;
    result["encode_ms"] = {{"p50", ours50}, {"p95", percentile(times, 0.95)}};
    result["mbps"] = double(bytes) * 8 / (double(options.frames) / options.fps) / 1e6;
    result["bare_encode_ms"] = {{"p50", bare50}};
    result["ratio"] = bare50 > 0 ? ours50 / bare50 : 0;
    std::cout << result.dump() << std::endl;
    return 0;
}
