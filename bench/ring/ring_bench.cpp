// Ring write+read throughput beside a plain copy of the same bytes, which bounds it.
#include "ring/kavri_audio_ring.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t chunk = 480;  // 10 ms at 48 kHz, the size the application writes

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frames per second through `step`, run in batches until `seconds` have passed.
template <typename Step>
double measure(double seconds, Step step) {
    std::uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 200; ++i) frames += step();
        elapsed = secondsSince(start);
    } while (elapsed < seconds);
    return static_cast<double>(frames) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    if (!(seconds > 0)) seconds = 2.0;

    const auto path = std::filesystem::temp_directory_path() / ("kavri-ring-bench-" + std::to_string(::getpid()));
    KavriAudioRing* ring = KavriAudioRingOpen(path.c_str(), true);
    if (ring == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }

    std::vector<float> left(chunk), right(chunk), out(chunk * 2), interleaved(chunk * 2);
    for (std::uint32_t i = 0; i < chunk; ++i) {
        left[i] = static_cast<float>(i) * 0.001f;
        right[i] = -left[i];
    }
    volatile float sink = 0;

    const double ringRate = measure(seconds, [&] {
        KavriAudioRingWrite(ring, left.data(), right.data(), chunk);
        const auto n = KavriAudioRingRead(ring, out.data(), chunk);
        sink = sink + out[n - 1];
        return n;
    });
    // The same bytes moved twice, in and out, without interleaving or index work.
    std::vector<float> area(std::size_t{kavriAudioRingFrames} * 2);
    std::size_t offset = 0;
    const double copyRate = measure(seconds, [&] {
        std::memcpy(interleaved.data(), left.data(), chunk * sizeof(float));
        std::memcpy(interleaved.data() + chunk, right.data(), chunk * sizeof(float));
        std::memcpy(area.data() + offset, interleaved.data(), chunk * 2 * sizeof(float));
        std::memcpy(out.data(), area.data() + offset, chunk * 2 * sizeof(float));
        offset = (offset + chunk * 2) % area.size();
        sink = sink + out[chunk * 2 - 1];
        return chunk;
    });

    KavriAudioRingClose(ring);
    std::filesystem::remove(path);
    std::printf("{\"ring_frames_per_s\": %.0f, \"memcpy_frames_per_s\": %.0f, \"ratio\": %.4f}\n", ringRate, copyRate,
                ringRate / copyRate);
    return 0;
}
