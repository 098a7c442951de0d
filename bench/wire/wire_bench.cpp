// Costs of the wire value types per operation. The payload benchmarks read a 1 MiB HEVC frame
// the two ways a receiver can: from a view (one copy into the value) and by handing over the
// received buffer (no copy); "copies" counts how often the value's bytes were not the received
// ones, and the plain copy shows what one copy of the frame costs. The handed-over read prepares
// its received buffers a batch at a time, so the timer is not paused for every frame.
// "allocations" counts heap allocations per operation.
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/video_payload.hpp"
#include "KavriMac/wire/wire_header.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
std::atomic<std::int64_t> allocationCount{0};
}

// Counts every heap allocation of this program; the benchmarks read the count.
void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace kavri {
namespace {

constexpr std::size_t frameBytes = 1 << 20;

std::vector<std::uint8_t> hevcFrame() {
    // Four units of the same size fill the frame after the count byte and three small sets.
    const std::vector<std::vector<std::uint8_t>> sets{{0x40, 0x01, 0x0C}, {0x42, 0x01, 0x01, 0x60}, {0x44, 0x01}};
    const std::size_t setBytes = 1 + 5 + 6 + 4;
    const std::size_t unit = (frameBytes - setBytes) / 4 - 4;
    std::vector<std::uint8_t> avcc;
    avcc.reserve(frameBytes);
    for (int index = 0; index < 4; ++index) {
        for (int shift = 24; shift >= 0; shift -= 8) avcc.push_back(static_cast<std::uint8_t>(unit >> shift));
        avcc.insert(avcc.end(), unit, static_cast<std::uint8_t>(0x26 + index));
    }
    return VideoPayload(VideoCodec::hevc, sets, avcc).encoded();
}

Control cursorMessage() {
    Control control = Control::cursor(1366.5, 1024);
    control.down = true;
    control.pointerHeight = 32;
    control.inputSequence = 123456789;
    control.cursorWidth = 2732;
    control.cursorHeight = 2048;
    control.cursorAreaWidth = 2732;
    control.cursorAreaHeight = 2048;
    return control;
}

void headerEncode(benchmark::State& state) {
    std::uint32_t sequence = 0;
    auto allocations = allocationCount.load();
    for (auto _ : state) {
        WireHeader header(WireHeader::Kind::video, true, 1048576, ++sequence, 42, VideoCodec::hevc);
        auto bytes = header.encoded();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["allocations"] = benchmark::Counter(static_cast<double>(allocationCount.load() - allocations),
                                                       benchmark::Counter::kAvgIterations);
}
BENCHMARK(headerEncode);

void headerDecode(benchmark::State& state) {
    const auto bytes = WireHeader(WireHeader::Kind::video, true, 1048576, 7, 42, VideoCodec::hevc).encoded();
    for (auto _ : state) {
        auto header = WireHeader::decode(bytes);
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(headerDecode);

void plainCopy1MiB(benchmark::State& state) {
    const auto frame = hevcFrame();
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(frame.begin(), frame.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(plainCopy1MiB);

// A received frame as the connection holds it: the header, then the payload in one buffer.
void frameReadFromView1MiB(benchmark::State& state) {
    const auto frame = hevcFrame();
    const auto header = WireHeader(WireHeader::Kind::video, true, static_cast<std::int64_t>(frame.size()), 1, 0,
                                   VideoCodec::hevc).encoded();
    std::vector<std::uint8_t> received(header.begin(), header.end());
    received.insert(received.end(), frame.begin(), frame.end());
    const std::span<const std::uint8_t> view(received);
    double copies = 0;
    for (auto _ : state) {
        auto read = WireHeader::decode(view.first(WireHeader::byteCount));
        auto payload = VideoPayload::decode(read.codec(), view.subspan(WireHeader::byteCount, static_cast<std::size_t>(read.size())));
        copies += payload.encoded().data() != view.data() + WireHeader::byteCount ? 1 : 0;
        benchmark::DoNotOptimize(payload.avcc().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    state.counters["copies"] = benchmark::Counter(copies, benchmark::Counter::kAvgIterations);
}
BENCHMARK(frameReadFromView1MiB);

void frameReadHandedOver1MiB(benchmark::State& state) {
    const auto frame = hevcFrame();
    const auto header = WireHeader(WireHeader::Kind::video, true, static_cast<std::int64_t>(frame.size()), 1, 0,
                                   VideoCodec::hevc).encoded();
    constexpr std::int64_t batch = 32;
    std::vector<std::vector<std::uint8_t>> received(batch);  // what the socket filled
    std::vector<const std::uint8_t*> storage(batch);
    std::vector<VideoPayload> decoded;  // released between batches, outside the timing
    decoded.reserve(batch);
    double copies = 0;
    while (state.KeepRunningBatch(batch)) {
        state.PauseTiming();
        decoded.clear();
        for (std::int64_t index = 0; index < batch; ++index) {
            received[static_cast<std::size_t>(index)].assign(frame.begin(), frame.end());
            storage[static_cast<std::size_t>(index)] = received[static_cast<std::size_t>(index)].data();
        }
        state.ResumeTiming();
        for (std::size_t index = 0; index < static_cast<std::size_t>(batch); ++index) {
            auto read = WireHeader::decode(header);
            const auto& payload = decoded.emplace_back(VideoPayload::decode(read.codec(), std::move(received[index])));
            copies += payload.encoded().data() != storage[index] ? 1 : 0;
            benchmark::DoNotOptimize(payload.avcc().data());
        }
    }
    decoded.clear();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    state.counters["copies"] = benchmark::Counter(copies, benchmark::Counter::kAvgIterations);
}
BENCHMARK(frameReadHandedOver1MiB);

void controlEncode(benchmark::State& state) {
    const auto control = cursorMessage();
    for (auto _ : state) {
        auto bytes = control.encoded();
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(controlEncode);

void controlDecode(benchmark::State& state) {
    const auto bytes = cursorMessage().encoded();
    for (auto _ : state) {
        auto control = Control::decode(bytes);
        benchmark::DoNotOptimize(control);
    }
}
BENCHMARK(controlDecode);

}  // namespace
}  // namespace kavri

BENCHMARK_MAIN();
