// Encodes the simulated screen's frames through VideoEncoder and, interleaved frame by frame on
// the same frames, with libswscale and the encoder library (libavcodec's libx264, libx265) in one
// plain loop that uses the codec layer's own settings, so the ratio is what our layers add. Prints one JSON object:
// {"codec", "scene", "width", "height", "fps", "frames", "cores", "settings": {...}, "encode_fps",
//  "encode_ms": {"p50", "p95"}, "realtime", "mbps", "bare_encode_ms": {"p50", "p95"}, "ratio",
//  "convert_ms": {"p50", "single_thread_p50"}, "scene_ms": {"p50", "p95"}}.
// "realtime" is the frame interval over the p95 encode time: at least 1 means the stream holds;
// "scene_ms" is the simulated screen drawing one frame (not part of the encode times).
//
// kavri-codec-bench [--size WxH] [--fps N] [--codec h264|hevc|hevc444] [--scene desktop|stress] [--frames N]

#include "KavriMac/media/video_encoder.hpp"
#include "bench/codec/bare_encoder.hpp"
#include "core/percentile.hpp"
#include "platform/capture/screen_scene.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/encoder_tuning.hpp"
#include "platform/codec/picture_converter.hpp"

#include <nlohmann/json.hpp>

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
    kavri::ScreenScene scene = kavri::ScreenScene::desktop;
    int frames = 300;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "kavri-codec-bench: " << problem
              << "\nusage: kavri-codec-bench [--size WxH] [--fps N] [--codec h264|hevc|hevc444] [--scene desktop|stress]"
                 " [--frames N]\n";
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
        } else if (flag == "--scene") {
            const auto scene = kavri::screenSceneFromString(value);
            if (!scene) usage("bad scene '" + value + "'");
            options.scene = *scene;
        } else if (flag == "--frames") {
            options.frames = number(value, 1, 100000, "frames");
        } else {
            usage("unknown option " + flag);
        }
    }
    return options;
}

[[noreturn]] void fail(const std::string& problem) {
    std::cerr << "kavri-codec-bench: " << problem << "\n";
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const kavri::VideoCodec codec = options.codec == "h264" ? kavri::VideoCodec::h264 : kavri::VideoCodec::hevc;
    const kavri::HEVCProfile profile =
        options.codec == "hevc444" ? kavri::HEVCProfile::main44410 : kavri::HEVCProfile::main;
    const kavri::EncoderTuning tuning =
        kavri::EncoderTuning::of(codec == kavri::VideoCodec::h264 ? kavri::nal::Family::h264 : kavri::nal::Family::hevc,
                                 options.width, options.height);

    // The simulated screen's frames in turn, each drawn afresh before it is encoded.
    kavri::SimulatedScreen::shared().setScene(options.scene);
    kavri::CaptureDisplay display{1, options.width, options.height, kavri::Rect{{0, 0}, {double(options.width), double(options.height)}}};
    auto frame = std::make_shared<kavri::PixelBuffer>(kavri::PixelBuffer::bgra(options.width, options.height));
    frame->setColorSpace(kavri::ColorSpace{kavri::ColorSpace::sRGB});
    std::vector<double> sceneTimes;
    auto draw = [&](int i) {
        const auto begin = Clock::now();
        kavri::SimulatedScreen::shared().render(*frame, display, static_cast<std::uint64_t>(i), true, true);
        sceneTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    };

    std::shared_ptr<kavri::VideoEncoder> encoder;
    try {
        encoder = kavri::VideoEncoder::create(
            {.width = options.width, .height = options.height, .fps = options.fps, .codec = codec, .hevcProfile = profile});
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
    // The same conversion and encoding by hand, with the codec layer's settings.
    auto bare = kavri::bench::BareEncoder::make(
        kavri::bench::BareStream{options.width, options.height, options.fps, options.codec == "hevc444"}, tuning);

    auto ours = [&](int i) {
        const auto begin = Clock::now();
        {
            std::lock_guard lock(mutex);
            delivered = false;
        }
        encoder->encode(frame, kavri::MediaTime::make(i, options.fps), i == 0);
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
        // Each encoder is done with the picture when its call returns.
        draw(i);
        const auto& picture = *frame;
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
    const double ours50 = kavri::percentile(times, 0.5);
    const double ours95 = kavri::percentile(times, 0.95);
    const double bare50 = kavri::percentile(bareTimes, 0.5);
    nlohmann::ordered_json result;
    result["codec"] = options.codec;
    result["scene"] = kavri::toString(options.scene);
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
    result["bare_encode_ms"] = {{"p50", bare50}, {"p95", kavri::percentile(bareTimes, 0.95)}};
    result["ratio"] = bare50 > 0 ? ours50 / bare50 : 0;
    result["convert_ms"] = {{"p50", kavri::percentile(slicedTimes, 0.5)}, {"single_thread_p50", kavri::percentile(singleTimes, 0.5)}};
    result["scene_ms"] = {{"p50", kavri::percentile(sceneTimes, 0.5)}, {"p95", kavri::percentile(sceneTimes, 0.95)}};
    std::cout << result.dump() << std::endl;
    return 0;
}
