/*
 * Converts between byte strings and UTF-16 text, one unit for each byte, by passing Qt's buffers
 * straight to the table's bulk functions.
 */
#include "codepage.h"

#include "text/codepagetable.h"

// The table and the bulk conversions are the document store's; this gives them Qt's types.
namespace CodePage {

QString toString(std::string_view bytes)
{
    // Left uninitialised because widen() fills every character.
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
        // Swapping with an empty string gives the buffer back too, which clear() need not do.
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
    // The pair D83D DE00 gives 1F600; a lone surrogate comes back as its own value.
    return QChar::isHighSurrogate(unit) && QChar::isLowSurrogate(next)
            ? QChar::surrogateToUcs4(unit, next)
            : char32_t(unit);
}

void widen(std::string_view bytes, char16_t *out)
{
    CodePageTable::widen(bytes.data(), bytes.size(), out);
}

qsizetype narrow(std::u16string_view text, char *out)
{
    return qsizetype(CodePageTable::narrow(text.data(), text.size(), out));
}

} // namespace CodePage
