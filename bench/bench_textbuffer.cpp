// The text buffer on documents of 100 million characters (80-character lines, line breaks alone,
// one line) and of 10 million and 1 billion: a whole new text from bytes (in memory that the
// process used before, and from a file into fresh memory, as an open reads it), single
// keystrokes at the start, the middle and the end after a first edit there, the first keystroke
// at a new place, reading characters and lines (on one thread, and on two at once), and giving
// the text back as bytes.

#include "text/textbuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

using Pos = TextBuffer::Pos;

constexpr Pos DocumentSize = 100'000'000;

enum Kind { CrLf, Lf, Cr, Breaks, OneLine };

const char *kindName(Kind kind)
{
    static const char *const names[] = {"80-char CRLF lines", "80-char LF lines",
                                        "80-char CR lines", "line breaks", "one line"};
    return names[kind];
}

// A block of 80-character lines of printable characters ending in the given break (or only
// breaks, or no break), the same in every run; documents repeat it.
std::string makeBlock(Kind kind, Pos size)
{
    if (kind == Breaks)
        return std::string(std::size_t(size), '\n');
    const std::string lineBreak = kind == CrLf ? "\r\n"
            : kind == Lf                       ? "\n"
            : kind == Cr                       ? "\r"
                                               : "";
    std::string text;
    text.reserve(std::size_t(size));
    std::uint32_t x = 12345;
    while (Pos(text.size()) < size) {
        for (std::size_t i = 0; i < 80 - lineBreak.size(); ++i) {
            x = x * 1664525 + 1013904223;
            text.push_back(char(' ' + (x >> 24) % 95));
        }
        text += lineBreak;
    }
    text.resize(std::size_t(size));
    return text;
}

const std::string &block(Kind kind)
{
    static const std::string blocks[]
            = {makeBlock(CrLf, 80 << 10), makeBlock(Lf, 80 << 10), makeBlock(Cr, 80 << 10),
               makeBlock(Breaks, 80 << 10), makeBlock(OneLine, 80 << 10)};
    return blocks[kind];
}

// Writes n bytes of the document that repeats the block, from offset on.
void readDocument(const std::string &text, Pos offset, char *out, Pos n)
{
    const Pos size = Pos(text.size());
    while (n > 0) {
        const Pos at = offset % size;
        const Pos take = std::min(n, size - at);
        std::memcpy(out, text.data() + at, std::size_t(take));
        out += take;
        offset += take;
        n -= take;
    }
}

void replaceWith(TextBuffer &buffer, Kind kind, Pos size = DocumentSize)
{
    const std::string &text = block(kind);
    buffer = TextBuffer::fromBytes(
            size, [&](Pos offset, char *out, Pos n) { readDocument(text, offset, out, n); });
}

void BM_ReplaceAll(benchmark::State &state)
{
    const auto kind = Kind(state.range(0));
    state.SetLabel(kindName(kind));
    TextBuffer buffer;
    for (auto _ : state) {
        replaceWith(buffer, kind);
        benchmark::DoNotOptimize(buffer.lineCount());
    }
    state.counters["lines"] = double(buffer.lineCount());
    state.counters["B/char"] = double(buffer.memoryBytes()) / double(DocumentSize);
    state.SetBytesProcessed(state.iterations() * DocumentSize);
}

// A file of range(0) million bytes of CR LF lines, read from the page cache into fresh memory as
// an open reads it: the memory of the text before is given back to the system first (untimed).
void BM_OpenFile(benchmark::State &state)
{
    const Pos size = state.range(0) * 1'000'000;
    char path[] = "/tmp/bench_textbuffer_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    unlink(path);
    const std::string &text = block(CrLf);
    for (Pos done = 0; done < size;) {
        const Pos n = std::min(Pos(text.size()), size - done);
        if (pwrite(fd, text.data(), std::size_t(n), off_t(done)) != n) {
            state.SkipWithError("cannot write the file");
            close(fd);
            return;
        }
        done += n;
    }
    const auto read = [fd](Pos offset, char *out, Pos n) {
        while (n > 0) {
            const ssize_t got = pread(fd, out, std::size_t(n), off_t(offset));
            if (got <= 0)
                throw std::runtime_error("read failed");
            out += got;
            offset += got;
            n -= got;
        }
    };
    TextBuffer buffer;
    for (auto _ : state) {
        state.PauseTiming();
        buffer = TextBuffer();
        malloc_trim(0);
        state.ResumeTiming();
        buffer = TextBuffer::fromBytes(size, read);
        benchmark::DoNotOptimize(buffer.lineCount());
    }
    close(fd);
    state.counters["B/char"] = double(buffer.memoryBytes()) / double(size);
    state.SetBytesProcessed(state.iterations() * size);
    state.SetLabel(std::to_string(size / 1'000'000) + " MB");
}

// Yardstick for the above: a fresh block of the same size filled the same way.
void BM_FillOnly(benchmark::State &state)
{
    for (auto _ : state) {
        std::unique_ptr<char[]> text(new char[std::size_t(DocumentSize)]);
        readDocument(block(CrLf), 0, text.get(), DocumentSize);
        benchmark::DoNotOptimize(text.get());
    }
    state.SetBytesProcessed(state.iterations() * DocumentSize);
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
    replaceWith(buffer, CrLf);
    const Pos at = placeIn(buffer, place);
    buffer.insert(at, u"x"); // the first edit there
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
    static const std::u16string line(80, u'y');
    typeAt(state, line);
}

// Backspace in the middle, each one taking the unit before the last.
void BM_Backspace(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWith(buffer, CrLf);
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

// The first keystroke at a new place, in a document of range(0) characters: each one lands
// at a random line of its own, with the line looked up as the text area does.
void BM_FirstKeyAtNewPlace(benchmark::State &state)
{
    const Pos size = state.range(0);
    TextBuffer buffer;
    replaceWith(buffer, CrLf, size);
    std::mt19937_64 random(1);
    for (auto _ : state) {
        const Pos line = Pos(random() % std::uint64_t(buffer.lineCount()));
        const Pos at = buffer.lineStart(line) + (buffer.lineEnd(line) - buffer.lineStart(line)) / 2;
        buffer.insert(at, u"x");
        benchmark::DoNotOptimize(buffer.lineOf(at));
    }
    state.SetLabel(std::to_string(size / 1'000'000) + " MB");
}

// Lookups at random places.
void BM_LineOf(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWith(buffer, Kind(state.range(0)));
    state.SetLabel(kindName(Kind(state.range(0))));
    std::mt19937_64 random(1);
    std::vector<Pos> positions(1 << 16);
    for (Pos &pos : positions)
        pos = Pos(random() % std::uint64_t(buffer.size()));
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.lineOf(positions[i++ & 0xffff]));
}

// The starts and ends of consecutive lines, as a view that lays out the lines on screen asks.
void BM_LinesInView(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWith(buffer, Kind(state.range(0)));
    state.SetLabel(kindName(Kind(state.range(0))));
    const Pos first = buffer.lineCount() / 2;
    Pos i = 0;
    for (auto _ : state) {
        const Pos line = first + (i++ & 63);
        benchmark::DoNotOptimize(buffer.lineStart(line));
        benchmark::DoNotOptimize(buffer.lineEnd(line));
    }
}

// Characters one by one, as word movement reads them.
void BM_At(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWith(buffer, CrLf);
    const Pos start = placeIn(buffer, Middle);
    Pos i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.at(start + (i++ & 0xfff)));
}

// Lines looked up as a view does, while another thread reads the lines of the same text at
// random places (as a worker reads the store while the window paints): range(0) is the number of
// other threads.
void BM_LinesInViewWhileRead(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWith(buffer, CrLf);
    std::atomic<bool> done {false};
    std::vector<std::thread> readers;
    for (int i = 0; i < state.range(0); ++i) {
        readers.emplace_back([&buffer, &done, i] {
            std::mt19937_64 random(std::uint64_t(i) + 2);
            while (!done.load(std::memory_order_relaxed)) {
                const Pos line = Pos(random() % std::uint64_t(buffer.lineCount()));
                benchmark::DoNotOptimize(buffer.lineEnd(line));
            }
        });
    }
    const Pos first = buffer.lineCount() / 2;
    Pos i = 0;
    for (auto _ : state) {
        const Pos line = first + (i++ & 63);
        benchmark::DoNotOptimize(buffer.lineStart(line));
        benchmark::DoNotOptimize(buffer.lineEnd(line));
    }
    done = true;
    for (std::thread &reader : readers)
        reader.join();
    state.SetLabel(std::to_string(state.range(0)) + " other readers");
}

// The whole text given back as bytes, as a save reads it.
void BM_ReadBytes(benchmark::State &state)
{
    TextBuffer buffer;
    replaceWith(buffer, CrLf);
    for (auto _ : state) {
        std::size_t total = 0;
        buffer.readBytes([&](std::string_view piece, bool) {
            total += piece.size();
            return true;
        });
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * DocumentSize);
}

} // namespace

BENCHMARK(BM_ReplaceAll)->DenseRange(CrLf, OneLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFile)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeCharacter)->DenseRange(Start, End);
BENCHMARK(BM_TypeEnter)->DenseRange(Start, End);
BENCHMARK(BM_PasteLine)->DenseRange(Start, End);
BENCHMARK(BM_Backspace);
BENCHMARK(BM_FirstKeyAtNewPlace)->Arg(10'000'000)->Arg(1'000'000'000)->Iterations(2000);
BENCHMARK(BM_LineOf)->Arg(CrLf)->Arg(Breaks);
BENCHMARK(BM_LinesInView)->Arg(CrLf)->Arg(Breaks);
BENCHMARK(BM_LinesInViewWhileRead)->Arg(1);
BENCHMARK(BM_At);
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
