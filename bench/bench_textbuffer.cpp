// The text buffer on a document of 100 million units in 80-unit lines: replacing the whole
// text (with the line index built from it), single keystrokes at the start, the middle and the
// end after a first edit there, and line lookups.

#include "text/lineindex.h"
#include "text/textbuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

using Pos = TextBuffer::Pos;

constexpr Pos DocumentSize = 100'000'000;

enum Break { CrLf, Lf, Cr };

const char *breakName(Break kind)
{
    return kind == CrLf ? "CRLF" : kind == Lf ? "LF" : "CR";
}

// A block of 80-unit lines of printable characters ending in the given break, the same in
// every run; documents repeat it.
std::u16string makeLines(Break kind, Pos size)
{
    const std::u16string lineBreak = kind == CrLf ? u"\r\n" : kind == Lf ? u"\n" : u"\r";
    std::u16string text;
    text.reserve(std::size_t(size));
    std::uint32_t x = 12345;
    while (Pos(text.size()) < size) {
        for (std::size_t i = 0; i < 80 - lineBreak.size(); ++i) {
            x = x * 1664525 + 1013904223;
            text.push_back(char16_t(u' ' + (x >> 24) % 95));
        }
        text += lineBreak;
    }
    text.resize(std::size_t(size));
    return text;
}

// Writes size units of lines: the block of 64 KiB units over and over.
void fillLines(char16_t *out, Pos size, const std::u16string &block)
{
    for (Pos at = 0; at < size; at += Pos(block.size()))
        std::memcpy(out + at, block.data(),
                    sizeof(char16_t) * std::size_t(std::min(Pos(block.size()), size - at)));
}

const std::u16string &lineBlock(Break kind)
{
    static const std::u16string blocks[]
            = {makeLines(CrLf, 80 << 10), makeLines(Lf, 80 << 10), makeLines(Cr, 80 << 10)};
    return blocks[kind];
}

void replaceWithLines(TextBuffer &buffer, Break kind)
{
    buffer.replaceAll(DocumentSize,
                      [&](char16_t *out) { fillLines(out, DocumentSize, lineBlock(kind)); });
}

void BM_ReplaceAll(benchmark::State &state)
{
    const auto kind = Break(state.range(0));
    state.SetLabel(breakName(kind));
    TextBuffer buffer;
    for (auto _ : state) {
        replaceWithLines(buffer, kind);
        benchmark::DoNotOptimize(buffer.lineCount());
    }
    state.counters["lines"] = double(buffer.lineCount());
    state.SetBytesProcessed(state.iterations() * DocumentSize * Pos(sizeof(char16_t)));
}

// Yardstick for the above: a fresh block of the same size filled the same way, no index.
void BM_FillOnly(benchmark::State &state)
{
    for (auto _ : state) {
        std::unique_ptr<char16_t[]> text = TextStore::allocateArray<char16_t>(DocumentSize);
        fillLines(text.get(), DocumentSize, lineBlock(CrLf));
        benchmark::DoNotOptimize(text.get());
    }
    state.SetBytesProcessed(state.iterations() * DocumentSize * Pos(sizeof(char16_t)));
}

// The index alone, over a text already in memory.
void BM_BuildLineIndex(benchmark::State &state)
{
    const auto kind = Break(state.range(0));
    state.SetLabel(breakName(kind));
    std::unique_ptr<char16_t[]> text = TextStore::allocateArray<char16_t>(DocumentSize);
    fillLines(text.get(), DocumentSize, lineBlock(kind));
    Pos lines = 0;
    for (auto _ : state) {
        TextStore::LineIndex index = TextStore::LineIndex::build(text.get(), DocumentSize);
        lines = index.count();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["index B/unit"] = double(lines * Pos(sizeof(Pos))) / double(DocumentSize);
    state.SetBytesProcessed(state.iterations() * DocumentSize * Pos(sizeof(char16_t)));
}

enum Place { Start, Middle, End };

Pos placeIn(const TextBuffer &buffer, Place place)
{
    return place == Start     ? 0
            : place == Middle ? buffer.lineStart(buffer.lineCount() / 2) + 40
                              : buffer.size();
}

// Typing at one place: each iteration inserts the text after what the earlier ones inserted.
// The typed text is taken out again now and then, untimed, so that the document keeps its size.
void typeAt(benchmark::State &state, std::u16string_view typed)
{
    const auto place = Place(state.range(0));
    state.SetLabel(place == Start ? "start" : place == Middle ? "middle" : "end");
    TextBuffer buffer;
    replaceWithLines(buffer, CrLf);
    const Pos at = placeIn(buffer, place);
    buffer.insert(at, u"x"); // the first edit there moves the gap
    buffer.remove(at, 1);
    Pos typedLength = 0;
    for (auto _ : state) {
        buffer.insert(at + typedLength, typed);
        typedLength += Pos(typed.size());
        if (typedLength >= 1 << 16) {
            state.PauseTiming();
            buffer.remove(at, typedLength);
            typedLength = 0;
            state.ResumeTiming();
        }
    }
}

void BM_TypeCharacter(benchmark::State &state)
{
    typeAt(state, u"x");
}

void BM_TypeEnter(benchmark::State &state)
{
    typeAt(state, u"\r\n");
}

void BM_PasteLine(benchmark::State &state)
{
    static const std::u16string line = makeLines(CrLf, 80);
    typeAt(state, line);
}

// Backspace in the middle, each one taking the unit before the last.
void BM_Backspace(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWithLines(buffer, CrLf);
    Pos at = placeIn(buffer, Middle);
    buffer.remove(--at, 1);
    for (auto _ : state) {
        buffer.remove(--at, 1);
        if (at == 1) {
            state.SkipWithError("ran out of text");
            break;
        }
    }
}

// A keystroke at the start after one at the end and back: each moves the gap across the text.
void BM_TypeFarApart(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWithLines(buffer, CrLf);
    bool atStart = false;
    for (auto _ : state) {
        buffer.insert(atStart ? 0 : buffer.size(), u"x");
        atStart = !atStart;
    }
}

// Lookups at random places, with the shift of an edit in the middle still pending.
void BM_LineOf(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWithLines(buffer, CrLf);
    buffer.insert(placeIn(buffer, Middle), u"\r\n");
    std::mt19937_64 random(1);
    std::vector<Pos> positions(1 << 16);
    for (Pos &pos : positions)
        pos = Pos(random() % std::uint64_t(buffer.size()));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer.lineOf(positions[i++ & 0xffff]));
    }
}

// Lookups of consecutive positions, as a view that lays out the lines on screen makes them.
void BM_LineOfNearby(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWithLines(buffer, CrLf);
    const Pos start = placeIn(buffer, Middle);
    buffer.insert(start, u"\r\n");
    Pos i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer.lineOf(start + (i++ & 0xfff)));
    }
}

} // namespace

BENCHMARK(BM_ReplaceAll)->DenseRange(CrLf, Cr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLineIndex)->DenseRange(CrLf, Cr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeCharacter)->DenseRange(Start, End);
BENCHMARK(BM_TypeEnter)->DenseRange(Start, End);
BENCHMARK(BM_PasteLine)->DenseRange(Start, End);
BENCHMARK(BM_Backspace);
BENCHMARK(BM_TypeFarApart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineOf);
BENCHMARK(BM_LineOfNearby);

BENCHMARK_MAIN();
