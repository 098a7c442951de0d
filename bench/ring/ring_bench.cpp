// Ring write+read throughput beside the two copies the ring itself makes (into a frame area of
// the ring's size and back out), which bound it. Both sides check every read against the write.
#include "ring/kavri_audio_ring.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t chunk = 480;  // 10 ms at 48 kHz, the size the application writes
constexpr std::size_t chunkBytes = chunk * sizeof(float);

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frames per second through `step`, run in batches until `seconds` have passed; a step answers
// how many frames it moved, or 0 when what it read differs from what it wrote.
template <typename Step>
double measure(double seconds, bool& intact, Step step) {
    std::uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 200; ++i) {
            const std::uint32_t moved = step();
            if (moved == 0) intact = false;
            frames += moved;
        }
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

    std::vector<float> left(chunk), right(chunk), out(chunk * 2), expected(chunk * 2);
    for (std::uint32_t i = 0; i < chunk; ++i) {
        left[i] = static_cast<float>(i) * 0.001f;
        right[i] = -left[i];
        expected[i * 2] = left[i];
        expected[i * 2 + 1] = right[i];
    }
    // Each step writes a first sample of its own, so a stale read does not pass the check.
    std::uint32_t stamp = 0;
    bool ringIntact = true;
    auto ringStep = [&]() -> std::uint32_t {
        left[0] = expected[0] = static_cast<float>(++stamp & 0xffff);
        KavriAudioRingWrite(ring, left.data(), right.data(), chunk);
        const auto n = KavriAudioRingRead(ring, out.data(), chunk);
        return n == chunk && std::memcmp(out.data(), expected.data(), 2 * chunkBytes) == 0 ? n : 0;
    };

    std::vector<float> area(std::size_t{kavriAudioRingFrames} * 2);  // 768000 bytes, as the ring's
    std::size_t offset = 0;
    bool copyIntact = true;
    auto copyStep = [&]() -> std::uint32_t {
        left[0] = static_cast<float>(++stamp & 0xffff);
        std::memcpy(area.data() + offset, left.data(), chunkBytes);
        std::memcpy(area.data() + offset + chunk, right.data(), chunkBytes);
        std::memcpy(out.data(), area.data() + offset, 2 * chunkBytes);
        offset = (offset + chunk * 2) % area.size();
        const bool same = std::memcmp(out.data(), left.data(), chunkBytes) == 0 &&
                          std::memcmp(out.data() + chunk, right.data(), chunkBytes) == 0;
        return same ? chunk : 0;
    };

    // Alternating rounds, the best of each kept, so a busy moment of the machine hits both.
    constexpr int rounds = 10;
    double ringRate = 0, copyRate = 0;
    for (int round = 0; round < rounds; ++round) {
        ringRate = std::max(ringRate, measure(seconds / rounds, ringIntact, ringStep));
        copyRate = std::max(copyRate, measure(seconds / rounds, copyIntact, copyStep));
    }

    KavriAudioRingClose(ring);
    std::filesystem::remove(path);
    std::printf("{\"ring_frames_per_s\": %.0f, \"copy_frames_per_s\": %.0f, \"ratio\": %.4f, \"intact\": %s}\n",
                ringRate, copyRate, ringRate / copyRate, ringIntact && copyIntact ? "true" : "false");
    return ringIntact && copyIntact ? 0 : 1;
}
