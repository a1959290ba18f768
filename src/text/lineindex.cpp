#include "lineindex.h"

#include "memory/hugepages.h"

namespace TextStore {
namespace {

// The smallest step by which the index grows, in starts.
constexpr Pos MinIndexGrowth = 1024;

} // namespace

void checkArraySize(Pos n, std::size_t elementSize)
{
    const auto most = std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max()) / elementSize;
    if (n < 0 || std::uint64_t(n) > most)
        throw std::bad_alloc();
}

void adviseLargeBlock(void *data, std::size_t bytes) noexcept
{
    adviseHugePages(data, bytes);
}

LineIndex::LineIndex()
    : m_starts(MinIndexGrowth)
{
    m_starts.reserve(1);
    m_starts.insertReserved(0, Pos(0));
}

LineIndex LineIndex::build(const char16_t *text, Pos size)
{
    // The breaks are counted first, so that the block is allocated once, at its size and the
    // room that an edit would give it: a block that grew on the way would hold its old and new
    // copies at once, and a large text of short lines would need half its index again.
    const bool endsInBreak = size > 0 && (text[size - 1] == Lf || text[size - 1] == Cr);
    const Pos count = 1 + countBreaks(text, size) + (endsInBreak ? 1 : 0);
    const Pos capacity = count + MinIndexGrowth;
    std::unique_ptr<Pos[]> starts = allocateArray<Pos>(capacity);
    Pos line = 0;
    starts[line++] = 0;
    forEachBreak(text, size, [&](Pos i) { starts[line++] = i + 1; });
    if (endsInBreak)
        starts[line++] = size;
    assert(line == count);
    LineIndex index;
    index.m_starts.adopt(std::move(starts), count, capacity);
    index.m_stepLine = count - 1;
    index.m_step = 0;
    return index;
}

Pos LineIndex::lineOf(Pos pos) const
{
    Pos low = 0;
    Pos high = count() - 1;
    while (low < high) {
        const Pos middle = low + (high - low + 1) / 2;
        if (start(middle) <= pos)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

void LineIndex::insertReserved(Pos line, Pos start) noexcept
{
    if (m_stepLine < line)
        applyStep(line);
    // The new start holds its true value; it goes at or before the step line, which moves
    // on by one with the starts after it.
    m_starts.insertReserved(line, start);
    ++m_stepLine;
}

void LineIndex::remove(Pos first, Pos n) noexcept
{
    if (n <= 0)
        return;
    const Pos last = first + n - 1;
    if (m_stepLine < last)
        applyStep(last);
    m_starts.remove(first, n);
    m_stepLine -= n;
    if (m_stepLine >= count() - 1) {
        m_stepLine = count() - 1;
        m_step = 0;
    }
}

void LineIndex::shiftAfter(Pos line, Pos delta) noexcept
{
    if (delta == 0)
        return;
    if (m_step == 0) {
        m_stepLine = line;
        m_step = delta;
    } else if (line >= m_stepLine) {
        applyStep(line);
        m_step += delta;
    } else if (line >= m_stepLine - count() / 10) {
        backStep(line);
        m_step += delta;
    } else {
        // Far behind the step: settle every start and begin a new step here.
        applyStep(count() - 1);
        m_stepLine = line;
        m_step = delta;
    }
    if (m_stepLine >= count() - 1) {
        m_stepLine = count() - 1;
        m_step = 0;
    }
}

void LineIndex::applyStep(Pos upTo) noexcept
{
    upTo = std::min(upTo, count() - 1);
    if (m_step != 0 && upTo > m_stepLine)
        m_starts.addToRange(m_stepLine + 1, upTo + 1, m_step);
    m_stepLine = std::max(m_stepLine, upTo);
    if (m_stepLine >= count() - 1)
        m_step = 0;
}

void LineIndex::backStep(Pos downTo) noexcept
{
    if (m_step != 0 && downTo < m_stepLine)
        m_starts.addToRange(downTo + 1, m_stepLine + 1, -m_step);
    m_stepLine = downTo;
}

void LineIndex::swap(LineIndex &other) noexcept
{
    m_starts.swap(other.m_starts);
    std::swap(m_stepLine, other.m_stepLine);
    std::swap(m_step, other.m_step);
}

} // namespace TextStore
