#include "codepage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace CodePage {
namespace {

// Windows-1252 for 0x80 to 0x9F; its five undefined bytes stand for the C1 controls of the
// same number. Every other byte is the code point of the same number.
constexpr std::array<char16_t, 32> High
        = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
           0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
           0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr std::array<char16_t, 256> makeTable()
{
    std::array<char16_t, 256> table {};
    for (int b = 0; b < 256; ++b)
        table[b] = (b >= 0x80 && b < 0xA0) ? High[b - 0x80] : char16_t(b);
    return table;
}
constexpr std::array<char16_t, 256> Table = makeTable();

// Large documents are mostly ASCII, which stands for the character of the same number: the
// helpers below convert runs of it in blocks of 16 and stop at the first other unit, which the
// callers convert one at a time.

// Widens the ASCII bytes at the front of [src, end) to dst; gives how many there were.
std::size_t widenAscii(const unsigned char *src, const unsigned char *end, char16_t *dst)
{
    const unsigned char *const start = src;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (end - src >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        if (_mm_movemask_epi8(v) != 0)
            break; // a byte of 0x80 or above in this block
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8), _mm_unpackhi_epi8(v, zero));
        src += 16;
        dst += 16;
    }
#endif
    while (src < end && *src < 0x80)
        *dst++ = *src++;
    return std::size_t(src - start);
}

// Narrows the ASCII characters at the front of [src, end) to dst; gives how many there were.
std::size_t narrowAscii(const char16_t *src, const char16_t *end, char *dst)
{
    const char16_t *const start = src;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (end - src >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 8));
        const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, zero)) != 0xFFFF)
            break; // a unit of 0x80 or above in this block
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(a, b));
        src += 16;
        dst += 16;
    }
#endif
    while (src < end && *src < 0x80)
        *dst++ = char(*src++);
    return std::size_t(src - start);
}

} // namespace

std::optional<unsigned char> toByte(QChar ch)
{
    const char16_t u = ch.unicode();
    if (u < 0x80 || (u >= 0xA0 && u < 0x100))
        return static_cast<unsigned char>(u);
    const auto *at = std::find(High.begin(), High.end(), u);
    if (at == High.end())
        return std::nullopt;
    return static_cast<unsigned char>(0x80 + (at - High.begin()));
}

QString toString(std::string_view bytes)
{
    QString out(qsizetype(bytes.size()), Qt::Uninitialized);
    widen(bytes, reinterpret_cast<char16_t *>(out.data()));
    return out;
}

Encoded fromString(QStringView text)
{
    Encoded out;
    out.bytes.resize(std::size_t(text.size()));
    const qsizetype bad = narrow(
            std::u16string_view(reinterpret_cast<const char16_t *>(text.data()), text.size()),
            out.bytes.data());
    if (bad >= 0) {
        std::string().swap(out.bytes);
        out.badIndex = bad;
        out.badChar = text[bad];
        out.badCodePoint = codePoint(text[bad].unicode(),
                                     bad + 1 < text.size() ? text[bad + 1].unicode() : u'\0');
    }
    return out;
}

char32_t codePoint(char16_t unit, char16_t next)
{
    return QChar::isHighSurrogate(unit) && QChar::isLowSurrogate(next)
            ? QChar::surrogateToUcs4(unit, next)
            : char32_t(unit);
}

void widen(std::string_view bytes, char16_t *out)
{
    const auto *src = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *const end = src + bytes.size();
    while (src < end) {
        const std::size_t ascii = widenAscii(src, end, out);
        src += ascii;
        out += ascii;
        if (src < end)
            *out++ = Table[*src++];
    }
}

qsizetype narrow(std::u16string_view text, char *out)
{
    const char16_t *const begin = text.data();
    const char16_t *const end = begin + text.size();
    const char16_t *src = begin;
    while (src < end) {
        const std::size_t ascii = narrowAscii(src, end, out);
        src += ascii;
        out += ascii;
        if (src == end)
            break;
        const std::optional<unsigned char> byte = toByte(QChar(*src));
        if (!byte)
            return src - begin;
        *out++ = char(*byte);
        ++src;
    }
    return -1;
}

} // namespace CodePage
