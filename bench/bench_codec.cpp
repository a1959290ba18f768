// Throughput of the encrypted document form on large documents of 80-character lines.

#include "codec/encrypteddocument.h"
#include "codec/fillergenerator.h"
#include "linestext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

// The body of a text encoded by state.range(1) threads at once, each from a copy of the
// generator that jumps ahead to its range's first draw, as the encrypted save encodes; the
// body's memory is made once, so that only the encoding counts.
void BM_EncodeInRanges(benchmark::State &state)
{
    const std::string text = makeLinesText(static_cast<std::size_t>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    std::string body(3 * text.size(), '\0');
    FillerGenerator generator;
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const std::size_t from = text.size() * std::size_t(t) / std::size_t(threads);
                const std::size_t end = text.size() * std::size_t(t + 1) / std::size_t(threads);
                FillerGenerator range = generator;
                range.discard(2 * from);
                auto *place
                        = reinterpret_cast<unsigned char *>(body.data()) + body.size() - 3 * from;
                EncodeGroups(std::string_view(text).substr(from, end - from), place, range);
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        generator.discard(2 * text.size());
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A jump of the generator far ahead: the cost of starting a range.
void BM_JumpAhead(benchmark::State &state)
{
    FillerGenerator generator;
    for (auto _ : state) {
        generator.discard((std::uint64_t(1) << 40) + 12345);
        benchmark::DoNotOptimize(generator);
    }
}

// The encrypted open's reading of a file: every group checked, then the text decoded a part of
// 32 Ki groups at a time from the body's end, each part checked again in the same pass, into
// memory made once. Counted as the file's bytes.
void BM_ReadInParts(benchmark::State &state)
{
    const std::string text = makeLinesText(static_cast<std::size_t>(state.range(0)));
    FillerGenerator generator;
    const std::string body = *EncodeDocument("password", text, generator);
    const auto *groups = reinterpret_cast<const unsigned char *>(body.data());
    const std::size_t count = body.size() / 3;
    std::string out(count, '\0');
    constexpr std::size_t Part = 32 * 1024;
    for (auto _ : state) {
        bool valid = EncryptedForm::ValidGroups(groups, count);
        for (std::size_t done = 0; done < count; done += Part) {
            const std::size_t n = std::min(Part, count - done);
            valid = EncryptedForm::DecodeValidGroups(groups + 3 * (count - done - n), n,
                                                     out.data() + done)
                    && valid;
        }
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (body.size() + 2)));
}

constexpr std::int64_t OneMB = 1 << 20;

} // namespace

BENCHMARK(BM_EncodeDocument)->Arg(OneMB)->Arg(100 * OneMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDocument)->Arg(OneMB)->Arg(100 * OneMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeResultAllocation)->Arg(OneMB)->Arg(100 * OneMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeResultAllocation)->Arg(OneMB)->Arg(100 * OneMB)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EncodeInRanges)
        ->Args({100 * OneMB, 1})
        ->Args({100 * OneMB, 4})
        ->Args({100 * OneMB, 8})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
BENCHMARK(BM_JumpAhead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadInParts)->Arg(100 * OneMB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
