#pragma once

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

// Conversion between the document text (bytes 0 to 255) and the characters of the text area,
// one character for each byte, CR and LF included. The bytes are shown as Windows-1252 whatever
// the locale, so files move between machines unchanged; every byte round-trips.
namespace CodePage {

// Bytes to characters, one for one.
QString toString(std::string_view bytes);

// The result of turning characters into bytes: the bytes, or the first character that has no
// byte and its index in the input.
struct Encoded
{
    std::string bytes;
    qsizetype badIndex = -1;
    QChar badChar; // its first UTF-16 unit
    char32_t badCodePoint = 0; // the whole character: a surrogate pair is one code point

    bool ok() const { return badIndex < 0; }
};

// Characters to bytes, one for one.
Encoded fromString(QStringView text);

// A character of a text that has no byte in the code page: its index in UTF-16 units and the
// whole character (a surrogate pair is one code point).
struct Unencodable
{
    qint64 index = -1;
    char32_t codePoint = 0;
};

// The character that starts with unit, when next follows it (0 at the end of a text): a pair of
// surrogates is one code point, any other unit is its own.
char32_t codePoint(char16_t unit, char16_t next);

// Bulk forms for large texts. widen() writes bytes.size() characters to out; narrow() writes
// text.size() bytes to out and gives the index of the first character that has no byte (out
// then holds the bytes before it), or -1 when every character has one.
void widen(std::string_view bytes, char16_t *out);
qsizetype narrow(std::u16string_view text, char *out);

} // namespace CodePage
