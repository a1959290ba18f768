#include "lineindex.h"

#include "memory/hugepages.h"

namespace TextStore {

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
    : m_starts(1024)
{
    m_starts.reserve(1);
    m_starts.insertReserved(0, Pos(0));
}

LineIndex LineIndex::build(const char16_t *text, Pos size)
{
    // Room for lines of 72 units on average, which touches no memory beyond what is used;
    // shorter lines grow the block by half each time.
    Pos capacity = size / 72 + 64;
    std::unique_ptr<Pos[]> starts = allocateArray<Pos>(capacity);
    Pos count = 0;
    const auto add = [&](Pos start) {
        if (count == capacity) {
            const Pos larger = capacity + capacity / 2;
            std::unique_ptr<Pos[]> grown = allocateArray<Pos>(larger);
            std::memcpy(grown.get(), starts.get(), sizeof(Pos) * count);
            starts = std::move(grown);
            capacity = larger;
        }
        starts[count++] = start;
    };
    add(0);
    forEachBreak(text, size, [&](Pos i) { add(i + 1); });
    if (size > 0 && (text[size - 1] == Lf || text[size - 1] == Cr))
        add(size);
    // Longer lines than expected leave much of the block unused: give it back.
    if (capacity - count > count / 4 + 4096) {
        const Pos smaller = count + std::max<Pos>(1024, count / 16);
        std::unique_ptr<Pos[]> shrunk = allocateArray<Pos>(smaller);
        std::memcpy(shrunk.get(), starts.get(), sizeof(Pos) * count);
        starts = std::move(shrunk);
        capacity = smaller;
    }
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
