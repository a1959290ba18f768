#pragma once

#include <array>
#include <cstddef>

// The code page of the document text: each byte stands for one character. Windows-1252 for
// 0x80 to 0x9F, its five undefined bytes as the C1 controls of the same number; every other byte
// is the code point of the same number. Every byte round-trips. Plain C++, no Qt.
namespace CodePageTable {

namespace Detail {
constexpr std::array<char16_t, 32> High
        = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
           0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
           0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr std::array<char16_t, 256> makeCharacters()
{
    std::array<char16_t, 256> table {};
    for (int b = 0; b < 256; ++b)
        table[b] = (b >= 0x80 && b < 0xA0) ? High[b - 0x80] : char16_t(b);
    return table;
}
} // namespace Detail

// The character of each byte.
inline constexpr std::array<char16_t, 256> Characters = Detail::makeCharacters();

inline char16_t characterOf(char byte)
{
    return Characters[static_cast<unsigned char>(byte)];
}

// The byte of a character, or -1 when the code page has none.
constexpr int byteOf(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c < 0x100))
        return c;
    for (std::size_t i = 0; i < Detail::High.size(); ++i) {
        if (Detail::High[i] == c)
            return int(0x80 + i);
    }
    return -1;
}

// Bytes to characters, n of each.
void widen(const char *bytes, std::size_t n, char16_t *out);
// Characters to bytes, n of each: the index of the first character that has no byte (out then
// holds the bytes before it), or -1 when every one has one.
std::ptrdiff_t narrow(const char16_t *units, std::size_t n, char *out);
// The index of the first character that has no byte, or -1.
std::ptrdiff_t findUnencodable(const char16_t *units, std::size_t n);

} // namespace CodePageTable
