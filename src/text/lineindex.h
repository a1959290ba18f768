#pragma once

// The parts that TextBuffer is made of: a gap array of plain values, the scan for line breaks
// and the index of line starts with its lazily applied shift. Plain C++, no Qt.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TextStore {

using Pos = std::int64_t;

constexpr char16_t Lf = u'\n';
constexpr char16_t Cr = u'\r';

// Throws std::bad_alloc when n values of elementSize bytes exceed any possible block.
void checkArraySize(Pos n, std::size_t elementSize);
// Asks for huge pages under a large block that is about to be filled.
void adviseLargeBlock(void *data, std::size_t bytes) noexcept;

// n values, not initialised (the caller fills them). Throws std::bad_alloc for a size that
// cannot be had, however large.
template<typename T>
std::unique_ptr<T[]> allocateArray(Pos n)
{
    static_assert(std::is_trivial_v<T>);
    checkArraySize(n, sizeof(T));
    const std::size_t count = std::max<std::size_t>(std::size_t(n), 1);
    std::unique_ptr<T[]> data(new T[count]); // default-initialised: not zeroed
    adviseLargeBlock(data.get(), count * sizeof(T));
    return data;
}

// Values in one block with a gap at some place; an insertion or removal at the gap costs only
// its own size, moving the gap costs its distance. When the gap is too small the block grows by
// the insertion plus max(minGrowth, size / 16), so a long text grows by a sixteenth and not by
// its whole size.
template<typename T>
class GapArray
{
    static_assert(std::is_trivial_v<T>);

public:
    explicit GapArray(Pos minGrowth)
        : m_minGrowth(minGrowth)
    {
    }
    GapArray(GapArray &&other) noexcept { swap(other); }
    GapArray &operator=(GapArray &&other) noexcept
    {
        swap(other);
        return *this;
    }

    Pos size() const { return m_capacity - m_gapLength; }
    Pos capacity() const { return m_capacity; }
    Pos gapStart() const { return m_gapStart; }
    Pos gapLength() const { return m_gapLength; }

    T at(Pos i) const { return i < m_gapStart ? m_data[i] : m_data[i + m_gapLength]; }
    T &at(Pos i) { return i < m_gapStart ? m_data[i] : m_data[i + m_gapLength]; }

    // The part before the gap and the part after it.
    std::pair<const T *, Pos> front() const { return {m_data.get(), m_gapStart}; }
    std::pair<const T *, Pos> back() const
    {
        return {m_data.get() + m_gapStart + m_gapLength, size() - m_gapStart};
    }

    // Whether p points into the block.
    bool holds(const T *p) const
    {
        const std::less<const T *> before;
        return m_data && !before(p, m_data.get()) && before(p, m_data.get() + m_capacity);
    }

    // Makes room for n more values; throws std::bad_alloc and changes nothing when it cannot.
    void reserve(Pos n)
    {
        if (n > m_gapLength)
            reallocate(n + std::max(m_minGrowth, size() / 16));
    }

    void moveGap(Pos pos) noexcept
    {
        assert(pos >= 0 && pos <= size());
        T *d = m_data.get();
        if (pos < m_gapStart)
            std::memmove(d + pos + m_gapLength, d + pos, sizeof(T) * (m_gapStart - pos));
        else if (pos > m_gapStart)
            std::memmove(d + m_gapStart, d + m_gapStart + m_gapLength,
                         sizeof(T) * (pos - m_gapStart));
        m_gapStart = pos;
    }

    // Inserts n values before pos; the room must have been reserved.
    void insertReserved(Pos pos, const T *values, Pos n) noexcept
    {
        assert(n <= m_gapLength);
        moveGap(pos);
        std::memcpy(m_data.get() + m_gapStart, values, sizeof(T) * n);
        m_gapStart += n;
        m_gapLength -= n;
    }

    void insertReserved(Pos pos, T value) noexcept { insertReserved(pos, &value, 1); }

    void remove(Pos pos, Pos n) noexcept
    {
        assert(pos >= 0 && n >= 0 && pos + n <= size());
        if (pos + n == m_gapStart) {
            m_gapStart = pos;
        } else {
            moveGap(pos);
        }
        m_gapLength += n;
    }

    // Gives back the memory of a gap that has become larger than the values themselves (after
    // a large removal). Best effort: without memory for the smaller block nothing changes.
    void trim() noexcept
    {
        if (m_gapLength <= std::max(4 * m_minGrowth, size()))
            return;
        try {
            reallocate(std::max(m_minGrowth, size() / 16));
        } catch (const std::bad_alloc &) {
        }
    }

    // Takes over a block of capacity values whose first size are filled; the gap is at its end.
    void adopt(std::unique_ptr<T[]> data, Pos size, Pos capacity) noexcept
    {
        m_data = std::move(data);
        m_capacity = capacity;
        m_gapStart = size;
        m_gapLength = capacity - size;
    }

    void swap(GapArray &other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_gapStart, other.m_gapStart);
        std::swap(m_gapLength, other.m_gapLength);
        std::swap(m_minGrowth, other.m_minGrowth);
    }

    // Adds delta to the values [from, to).
    void addToRange(Pos from, Pos to, T delta) noexcept
    {
        T *d = m_data.get();
        const Pos split = std::clamp(m_gapStart, from, to);
        for (Pos i = from; i < split; ++i)
            d[i] += delta;
        for (Pos i = split + m_gapLength; i < to + m_gapLength; ++i)
            d[i] += delta;
    }

private:
    // A new block with gap room for gap values, the gap where it is.
    void reallocate(Pos gap)
    {
        const Pos length = size();
        if (gap > std::numeric_limits<Pos>::max() / 2 - length)
            throw std::bad_alloc();
        const Pos capacity = length + gap;
        std::unique_ptr<T[]> data = allocateArray<T>(capacity);
        const auto [first, firstLength] = front();
        const auto [second, secondLength] = back();
        if (firstLength)
            std::memcpy(data.get(), first, sizeof(T) * firstLength);
        if (secondLength)
            std::memcpy(data.get() + capacity - secondLength, second, sizeof(T) * secondLength);
        m_data = std::move(data);
        m_capacity = capacity;
        m_gapLength = gap;
    }

    std::unique_ptr<T[]> m_data;
    Pos m_capacity = 0;
    Pos m_gapStart = 0;
    Pos m_gapLength = 0;
    Pos m_minGrowth = 0;
};

// Calls found(i) for every i in [0, n - 1) where s[i] ends a line: an LF, or a CR that is not
// followed by an LF. The last unit is left to the caller, since whether a CR there ends a line
// depends on what follows the range. Eight units are compared at a time.
template<typename Found>
inline void forEachBreak(const char16_t *s, Pos n, Found &&found)
{
    const Pos end = n - 1; // s[i + 1] is read for every i < end
    Pos i = 0;
    const auto check = [&](Pos at) {
        const char16_t c = s[at];
        if (c == Lf || (c == Cr && s[at + 1] != Lf))
            found(at);
    };
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi16(Lf);
    const __m128i cr = _mm_set1_epi16(Cr);
    const auto breaks = [&](Pos at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
        return _mm_or_si128(_mm_cmpeq_epi16(x, lf), _mm_cmpeq_epi16(x, cr));
    };
    for (; i + 32 <= end; i += 32) {
        // One bit a unit: the 16-bit compare results packed to bytes.
        const __m128i low = _mm_packs_epi16(breaks(i), breaks(i + 8));
        const __m128i high = _mm_packs_epi16(breaks(i + 16), breaks(i + 24));
        std::uint32_t mask = std::uint32_t(_mm_movemask_epi8(low))
                | std::uint32_t(_mm_movemask_epi8(high)) << 16;
        while (mask) {
            check(i + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
#endif
    for (; i < end; ++i)
        check(i);
}

// How many units forEachBreak(s, n, ...) finds: the LFs and CRs of each block of 32 units, less
// the CRs that an LF follows.
inline Pos countBreaks(const char16_t *s, Pos n)
{
    const Pos end = n - 1; // s[i + 1] is read for every i < end
    Pos i = 0;
    Pos count = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi16(Lf);
    const __m128i cr = _mm_set1_epi16(Cr);
    // One bit a unit: the 16-bit compare results packed to bytes.
    const auto mask = [](__m128i a, __m128i b, __m128i c, __m128i d, __m128i unit) {
        const __m128i low = _mm_packs_epi16(_mm_cmpeq_epi16(a, unit), _mm_cmpeq_epi16(b, unit));
        const __m128i high = _mm_packs_epi16(_mm_cmpeq_epi16(c, unit), _mm_cmpeq_epi16(d, unit));
        return std::uint32_t(_mm_movemask_epi8(low)) | std::uint32_t(_mm_movemask_epi8(high)) << 16;
    };
    const auto load
            = [s](Pos at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at)); };
    for (; i + 32 <= end; i += 32) {
        const __m128i a = load(i), b = load(i + 8), c = load(i + 16), d = load(i + 24);
        const std::uint32_t lfs = mask(a, b, c, d, lf);
        const std::uint32_t crs = mask(a, b, c, d, cr);
        // The unit after each one is an LF; s[i + 32] follows the block (i + 32 <= end).
        const std::uint32_t lfAfter = lfs >> 1 | std::uint32_t(s[i + 32] == Lf) << 31;
        count += __builtin_popcount(lfs) + __builtin_popcount(crs & ~lfAfter);
    }
#endif
    for (; i < end; ++i)
        count += s[i] == Lf || (s[i] == Cr && s[i + 1] != Lf);
    return count;
}

// The start of every line, in order: 0 for the first, then one past each line break.
class LineIndex
{
public:
    LineIndex();

    // The index of a whole text: eight bytes a line, and room for 1024 more lines. Throws
    // std::bad_alloc when it cannot be had.
    static LineIndex build(const char16_t *text, Pos size);

    Pos count() const { return m_starts.size(); }
    Pos start(Pos line) const
    {
        const Pos stored = m_starts.at(line);
        return line > m_stepLine ? stored + m_step : stored;
    }
    // The last line that starts at or before pos.
    Pos lineOf(Pos pos) const;

    // Makes room for n more starts (strong guarantee).
    void reserve(Pos n) { m_starts.reserve(n); }
    // Inserts a start at index line; the room must have been reserved.
    void insertReserved(Pos line, Pos start) noexcept;
    // Removes the starts [first, first + n).
    void remove(Pos first, Pos n) noexcept;
    // Adds delta to every start after line.
    void shiftAfter(Pos line, Pos delta) noexcept;
    void trim() noexcept { m_starts.trim(); }

    void swap(LineIndex &other) noexcept;

private:
    // The starts after m_stepLine still lack m_step: an edit shifts the starts that follow it
    // by moving this step instead of touching them, and a later edit near it moves the step
    // only over the lines in between.
    void applyStep(Pos upTo) noexcept;
    void backStep(Pos downTo) noexcept;

    GapArray<Pos> m_starts;
    Pos m_stepLine = 0;
    Pos m_step = 0;
};

} // namespace TextStore
