#include "codepage.h"

#include "memory/hugepages.h"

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

constexpr unsigned char Cr = 13;
constexpr unsigned char Lf = 10;

// Large documents are mostly plain characters: bytes below 0x80 other than CR and LF, which
// stand for the character of the same number. The helpers below copy a run of them in blocks
// and stop at the first other one, which the callers handle one at a time.

constexpr bool isPlainByte(unsigned char b)
{
    return b < 0x80 && b != Cr && b != Lf;
}

constexpr bool isPlainChar(char16_t u)
{
    return u < 0x80 && u != Lf;
}

// Widens the plain bytes at the front of [src, end) to dst; gives how many there were.
std::size_t widenPlain(const unsigned char *src, const unsigned char *end, char16_t *dst)
{
    const unsigned char *const start = src;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi8(char(Cr));
    const __m128i lf = _mm_set1_epi8(char(Lf));
    while (end - src >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        const __m128i line = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
        if (_mm_movemask_epi8(_mm_or_si128(v, line)) != 0)
            break; // a high bit, CR or LF in this block
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8), _mm_unpackhi_epi8(v, zero));
        src += 16;
        dst += 16;
    }
#endif
    while (src < end && isPlainByte(*src))
        *dst++ = *src++;
    return std::size_t(src - start);
}

// Narrows the plain characters at the front of [src, end) to dst; gives how many there were.
std::size_t narrowPlain(const char16_t *src, const char16_t *end, char *dst)
{
    const char16_t *const start = src;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const __m128i lf = _mm_set1_epi16(Lf);
    const __m128i zero = _mm_setzero_si128();
    while (end - src >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 8));
        // Lanes that are 0x80 or above, or LF, are not plain.
        const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
        const __m128i line = _mm_or_si128(_mm_cmpeq_epi16(a, lf), _mm_cmpeq_epi16(b, lf));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, zero)) != 0xFFFF
            || _mm_movemask_epi8(line) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(a, b));
        src += 16;
        dst += 16;
    }
#endif
    while (src < end && isPlainChar(*src))
        *dst++ = char(*src++);
    return std::size_t(src - start);
}

bool isParagraphEnd(char16_t u)
{
    return u == QChar::ParagraphSeparator || u == Lf;
}

} // namespace

QChar toChar(unsigned char byte)
{
    return QChar(Table[byte]);
}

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
    QChar *dst = out.data();
    for (const char c : bytes)
        *dst++ = QChar(Table[static_cast<unsigned char>(c)]);
    return out;
}

Encoded fromString(QStringView text)
{
    Encoded out;
    out.bytes.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const std::optional<unsigned char> byte = toByte(text[i]);
        if (!byte) {
            std::string().swap(out.bytes);
            out.badIndex = i;
            out.badChar = text[i];
            return out;
        }
        out.bytes.push_back(char(*byte));
    }
    return out;
}

QString toTextArea(std::string_view bytes)
{
    QString out(qsizetype(bytes.size()), Qt::Uninitialized);
    auto *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *dst = begin;
    const auto *src = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *const end = src + bytes.size();
    while (src < end) {
        const std::size_t plain = widenPlain(src, end, dst);
        src += plain;
        dst += plain;
        if (src == end)
            break;
        const unsigned char b = *src++;
        if (b == Cr) {
            if (src < end && *src == Lf) {
                *dst++ = u'\n';
                ++src;
            } else {
                *dst++ = LoneCr;
            }
        } else if (b == Lf) {
            *dst++ = LoneLf;
        } else {
            *dst++ = Table[b];
        }
    }
    out.truncate(dst - begin);
    return out;
}

Encoded fromTextArea(QStringView text)
{
    const auto *const begin = reinterpret_cast<const char16_t *>(text.data());
    const char16_t *const end = begin + text.size();
    // Every character gives one byte but a paragraph end, which gives two: the result is sized
    // once, exactly, so a large text is never copied while it grows.
    const auto breaks = std::size_t(std::count_if(begin, end, isParagraphEnd));
    const std::size_t size = std::size_t(text.size()) + breaks;
    Encoded out;
    out.bytes.reserve(size);
    adviseHugePages(out.bytes.data(), size);
    out.bytes.resize(size);
    char *dst = out.bytes.data();
    const char16_t *src = begin;
    while (src < end) {
        const std::size_t plain = narrowPlain(src, end, dst);
        src += plain;
        dst += plain;
        if (src == end)
            break;
        const char16_t u = *src++;
        if (isParagraphEnd(u)) {
            *dst++ = char(Cr);
            *dst++ = char(Lf);
        } else if (u == LoneLf) {
            *dst++ = char(Lf);
        } else if (u == LoneCr) {
            *dst++ = char(Cr);
        } else if (const std::optional<unsigned char> byte = toByte(QChar(u))) {
            *dst++ = char(*byte);
        } else {
            std::string().swap(out.bytes);
            out.badIndex = src - 1 - begin;
            out.badChar = QChar(u);
            return out;
        }
    }
    return out;
}

} // namespace CodePage
