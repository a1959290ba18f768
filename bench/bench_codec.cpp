// Throughput of the encrypted document form on large documents of 80-character lines.

#include "codec/encrypteddocument.h"
#include "codec/fillergenerator.h"
#include "linestext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

void BM_EncodeDocument(benchmark::State &state)
{
    const std::string text = makeLinesText(static_cast<std::size_t>(state.range(0)));
    FillerGenerator generator;
    for (auto _ : state) {
        auto body = EncodeDocument("password", text, generator);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeDocument(benchmark::State &state)
{
    const std::string text = makeLinesText(static_cast<std::size_t>(state.range(0)));
    FillerGenerator generator;
    const std::string file = *EncodeDocument("password", text, generator) + "\r\n";
    for (auto _ : state) {
        auto doc = DecodeDocument(file);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// Yardsticks: only allocating and zeroing a string of the result's size, counted as the codec
// counts. Above the malloc mmap threshold every call gets fresh pages from the kernel, and
// their first touch bounds what the codec can reach on large documents.
void BM_EncodeResultAllocation(benchmark::State &state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::string body(3 * (10 + size), '\0');
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_DecodeResultAllocation(benchmark::State &state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::string text(size, '\0');
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (3 * (10 + size) + 2)));
}

constexpr std::int64_t OneMB = 1 << 20;

} // namespace

BENCHMARK(BM_EncodeDocument)->Arg(OneMB)->Arg(100 * OneMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDocument)->Arg(OneMB)->Arg(100 * OneMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeResultAllocation)->Arg(OneMB)->Arg(100 * OneMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeResultAllocation)->Arg(OneMB)->Arg(100 * OneMB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
