/*
 * Times JSON parsing and JSON writing separately over the same generated array, whose input is
 * built before each timed loop so that its cost stays out of the figures.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace {

// A message-sized document repeated into a list, close to what a busy connection reads.
std::string sample(int count) {
    std::string text = "[";
    for (int index = 0; index < count; ++index) {
        if (index > 0) {
            text += ',';
        }
        text += R"({"type":"event","event":{"event":"press","payload":)" + std::to_string(index) +
                R"(},"title":"caf\u00e9 \"board\"","values":[1.5,-2,3e-7,true,null]})";
    }
    return text + "]";
}

void read_documents(benchmark::State& state) {
    const std::string text = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto result = quorvane::json::parse(text);
        // Without this the compiler could drop the parse, as nothing reads its result.
        benchmark::DoNotOptimize(result);
    }
    // Total bytes parsed over all iterations, which the library reports as bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_documents)->Arg(1)->Arg(1000);

void write_documents(benchmark::State& state) {
    const auto value = quorvane::json::parse(sample(static_cast<int>(state.range(0)))).value();
    for (auto _ : state) {
        auto text = quorvane::json::write(value);
        benchmark::DoNotOptimize(text);
    }
}
// Each Arg reaches state.range(0) as the element count: one object, then a thousand.
BENCHMARK(write_documents)->Arg(1)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
