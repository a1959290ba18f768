/*
 * Converts between single bytes and UTF-16 units, one unit for each byte, so one index serves both
 * sides. Each direction alternates a fast run over ASCII with a lookup for whatever stopped the
 * run. Narrowing and the search for an unencodable unit share one loop, so they agree on where a
 * text fails.
 */
#include "codepagetable.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace CodePageTable {
namespace {

// Large texts are mostly ASCII, which is the character of the same number: runs of it are
// converted sixteen at a time, up to the first other unit.

std::size_t widenAscii(const unsigned char *src, std::size_t n, char16_t *dst)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        // The mask gathers the top bit of each byte, so one byte from 0x80 up leaves the whole
        // block to the loop below, which still converts the ASCII before it.
        if (_mm_movemask_epi8(v) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < n && src[i] < 0x80; ++i)
        dst[i] = src[i];
    return i;
}

// Narrows ASCII units to dst (when dst is not null); gives how many there were.
std::size_t narrowAscii(const char16_t *src, std::size_t n, char *dst)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 8));
        const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
        // A lane compares equal only if both its units are below 0x80: 0x0041 with 0x00E9 leaves
        // 0x0080, and the block is refused.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, zero)) != 0xFFFF)
            break;
        if (dst)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n && src[i] < 0x80; ++i) {
        if (dst)
            dst[i] = char(src[i]);
    }
    return i;
}

// Gives -1 when every unit has a byte, else the index of the first without one; out then holds the
// bytes before it.
std::ptrdiff_t convert(const char16_t *units, std::size_t n, char *out)
{
    std::size_t i = 0;
    while (i < n) {
        i += narrowAscii(units + i, n - i, out ? out + i : nullptr);
        if (i == n)
            break;
        const int b = byteOf(units[i]);
        if (b < 0)
            return std::ptrdiff_t(i);
        if (out)
            out[i] = char(b);
        ++i;
    }
    return -1;
}

} // namespace

void widen(const char *bytes, std::size_t n, char16_t *out)
{
    const auto *src = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t i = 0;
    while (i < n) {
        i += widenAscii(src + i, n - i, out + i);
        // Staying here through a run of high bytes saves a new block attempt after each one.
        for (; i < n && src[i] >= 0x80; ++i)
            out[i] = Characters[src[i]];
    }
}

std::ptrdiff_t narrow(const char16_t *units, std::size_t n, char *out)
{
    return convert(units, n, out);
}

std::ptrdiff_t findUnencodable(const char16_t *units, std::size_t n)
{
    return convert(units, n, nullptr);
}

} // namespace CodePageTable
