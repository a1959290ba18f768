/*
 * Counts and locates break units in one piece, with the same two templates serving bytes and
 * 16-bit units. The public overloads forward to count and find, which test sixteen units at a time
 * where SSE2 is available and finish unit by unit with isBreak. Both routes apply the same rule,
 * so the result does not depend on where the blocks end. No state is kept between calls.
 */
#include "linebreaks.h"

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TextStore {
namespace {

template<typename Unit>
bool isBreak(const Unit *p, Pos n, Pos i)
{
    const char16_t c = char16_t(static_cast<std::make_unsigned_t<Unit>>(p[i]));
    return c == Lf || (c == Cr && (i + 1 == n || p[i + 1] != Unit(Lf)));
}

#if defined(__SSE2__)
// 0xFF in each byte whose unit of the sixteen at p is a break unit; p[16] is read too.
__m128i breakBytes(const char *p)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    const __m128i lf = _mm_cmpeq_epi8(x, _mm_set1_epi8(Lf));
    const __m128i cr = _mm_cmpeq_epi8(x, _mm_set1_epi8(Cr));
    const __m128i lfNext = _mm_cmpeq_epi8(y, _mm_set1_epi8(Lf));
    // y is x moved on by one unit, so lfNext marks, at a CR's own place, that an LF follows;
    // andnot then drops that CR.
    return _mm_or_si128(lf, _mm_andnot_si128(lfNext, cr));
}

__m128i breakBytes(const char16_t *p)
{
    const auto at
            = [p](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)); };
    const __m128i lf = _mm_set1_epi16(Lf);
    const __m128i cr = _mm_set1_epi16(Cr);
    const auto breaks = [&](__m128i x, __m128i y) {
        return _mm_or_si128(_mm_cmpeq_epi16(x, lf),
                            _mm_andnot_si128(_mm_cmpeq_epi16(y, lf), _mm_cmpeq_epi16(x, cr)));
    };
    // Signed saturation keeps 0xFFFF (-1) as 0xFF and 0 as 0, in unit order, so both overloads
    // give one byte a unit.
    return _mm_packs_epi16(breaks(at(0), at(1)), breaks(at(8), at(9)));
}

// Bits set in a 16-bit mask, by a table of bytes.
constexpr unsigned char BitCount[256] = {
#define B2(n) n, n + 1, n + 1, n + 2
#define B4(n) B2(n), B2(n + 1), B2(n + 1), B2(n + 2)
#define B6(n) B4(n), B4(n + 1), B4(n + 1), B4(n + 2)
        B6(0), B6(1), B6(1), B6(2)
#undef B6
#undef B4
#undef B2
};

int bitsIn(unsigned mask)
{
    // The mask must fit in 16 bits, or the second index would run past the table.
    return BitCount[mask & 0xFF] + BitCount[mask >> 8];
}
#endif

template<typename Unit>
Pos count(const Unit *p, Pos n, Pos from, Pos to)
{
    Pos i = from;
    Pos total = 0;
#if defined(__SSE2__)
    // Blocks whose next unit lies inside the piece; each byte of the sum counts at most 255.
    const __m128i zero = _mm_setzero_si128();
    // The first bound is strict because breakBytes also reads p[i + 16].
    while (i + 16 < n && i + 16 <= to) {
        __m128i sum = zero;
        // Subtracting 0xFF adds one to a byte; a 256th round could wrap it to 0.
        for (int round = 0; round < 255 && i + 16 < n && i + 16 <= to; ++round, i += 16)
            sum = _mm_sub_epi8(sum, breakBytes(p + i));
        // Adds up the bytes of each 8-byte half, at most 8 * 255 = 2040.
        const __m128i halves = _mm_sad_epu8(sum, zero);
        total += _mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_srli_si128(halves, 8));
    }
#endif
    for (; i < to; ++i)
        total += isBreak(p, n, i);
    return total;
}

template<typename Unit>
Pos find(const Unit *p, Pos n, Pos from, Pos k)
{
    Pos i = from;
#if defined(__SSE2__)
    for (; i + 16 < n; i += 16) {
        unsigned mask = unsigned(_mm_movemask_epi8(breakBytes(p + i)));
        const int bits = bitsIn(mask);
        if (bits < k) {
            k -= bits;
            continue;
        }
        // Clears the k - 1 lowest breaks: with k = 3 and bits 2, 5 and 9 set, bit 9 is left and i
        // + 9 returned. As bits >= k, the mask stays non-zero, which __builtin_ctz requires.
        while (--k > 0)
            mask &= mask - 1;
        return i + __builtin_ctz(mask);
    }
#endif
    // k is now what the blocks left over; the piece's last unit is always tested here, where
    // isBreak checks for the end.
    for (; i < n; ++i) {
        if (isBreak(p, n, i) && --k == 0)
            return i;
    }
    return -1;
}

} // namespace

Pos countBreaks(const char *piece, Pos n, Pos from, Pos to)
{
    return count(piece, n, from, to);
}

Pos countBreaks(const char16_t *piece, Pos n, Pos from, Pos to)
{
    return count(piece, n, from, to);
}

Pos findBreak(const char *piece, Pos n, Pos from, Pos k)
{
    return find(piece, n, from, k);
}

Pos findBreak(const char16_t *piece, Pos n, Pos from, Pos k)
{
    return find(piece, n, from, k);
}

} // namespace TextStore
