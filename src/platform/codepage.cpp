#include "codepage.h"

#include <algorithm>
#include <array>

namespace CodePage {
namespace {

// Windows-1252 for 0x80 to 0x9F; its five undefined bytes stand for the C1 controls of the
// same number. Every other byte is the code point of the same number.
constexpr std::array<char16_t, 32> High = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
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

// Appends the byte of each character of text, or stops at the first that has none.
template<typename Special>
Encoded encode(QStringView text, Special special)
{
    Encoded out;
    out.bytes.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (special(ch, out.bytes))
            continue;
        const std::optional<unsigned char> byte = toByte(ch);
        if (!byte) {
            out.bytes.clear();
            out.badIndex = i;
            out.badChar = ch;
            return out;
        }
        out.bytes.push_back(char(*byte));
    }
    return out;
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
    return encode(text, [](QChar, std::string &) { return false; });
}

QString toTextArea(std::string_view bytes)
{
    QString out(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar *const begin = out.data();
    QChar *dst = begin;
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == Cr) {
            if (i + 1 < n && static_cast<unsigned char>(bytes[i + 1]) == Lf) {
                *dst++ = QLatin1Char('\n');
                ++i;
            } else {
                *dst++ = QChar(LoneCr);
            }
        } else if (b == Lf) {
            *dst++ = QChar(LoneLf);
        } else {
            *dst++ = QChar(Table[b]);
        }
    }
    out.truncate(dst - begin);
    return out;
}

Encoded fromTextArea(QStringView text)
{
    return encode(text, [](QChar ch, std::string &bytes) {
        switch (ch.unicode()) {
        case QChar::ParagraphSeparator:
        case u'\n':
            bytes.push_back(char(Cr));
            bytes.push_back(char(Lf));
            return true;
        case LoneLf:
            bytes.push_back(char(Lf));
            return true;
        case LoneCr:
            bytes.push_back(char(Cr));
            return true;
        default:
            return false;
        }
    });
}

} // namespace CodePage
