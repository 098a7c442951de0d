// Cost of InputSink::apply per message, on the simulated Mac with the events dropped at the
// poster, so the figure is the sink's own work plus event creation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "KavriMac/input/input_sink.hpp"

namespace {

using kavri::Control;
using kavri::Event;
using kavri::InputSink;

// Both output callbacks are copies of one lambda that counts into the same posted by reference, so
// the caller's counter must outlive the sink.
InputSink makeSink(std::uint64_t& posted) {
    auto count = [&posted](const Event& event) {
        benchmark::DoNotOptimize(event.type());
        ++posted;
    };
    double now = 1000;
    // The closure owns its copy of now and steps it on each call: the first reading is 1000.001,
    // the next 1000.002, so time moves on without a system clock call in the figure.
    return InputSink(count, count, {}, [] { return true; }, [now]() mutable { return now += 0.001; },
                     [] { return 0.5; });
}

void moveMessage(benchmark::State& state) {
    std::uint64_t posted = 0;
    InputSink sink = makeSink(posted);
    const Control right = Control::move(3, 1);
    const Control left = Control::move(-3, -1);
    bool flip = false;
    for (auto _ : state) {
        // flip starts false, so the first message is right; each pair of moves then sums to zero.
        sink.apply((flip = !flip) ? right : left);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["events"] = static_cast<double>(posted);
}
BENCHMARK(moveMessage);

void textMessage(benchmark::State& state) {
    std::uint64_t posted = 0;
    InputSink sink = makeSink(posted);
    // Built before the loop, so its cost is not timed. Both texts have five characters, but Hangul
    // takes 15 bytes in UTF-8 against 5.
    const Control text = Control::typed(state.range(0) == 0 ? "hello" : "안녕하세요");
    for (auto _ : state) {
        sink.apply(text);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["events"] = static_cast<double>(posted);
}
BENCHMARK(textMessage)->Arg(0)->Arg(1)->ArgName("hangul");

}  // namespace

BENCHMARK_MAIN();
