#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>

// Conversion between the document text (bytes 0 to 255) and the characters of the text area,
// one character for each byte, CR and LF included. The bytes are shown as Windows-1252 whatever
// the locale, so files move between machines unchanged; every byte round-trips.
namespace CodePage {

// The character that shows a byte. Never fails.
QChar toChar(unsigned char byte);

// The byte that a character stands for, or nothing when the code page has none.
std::optional<unsigned char> toByte(QChar ch);

// Bytes to characters, one for one.
QString toString(std::string_view bytes);

// The result of turning characters into bytes: the bytes, or the first character that has no
// byte and its index in the input.
struct Encoded
{
    std::string bytes;
    qsizetype badIndex = -1;
    QChar badChar;

    bool ok() const { return badIndex < 0; }
};

// Characters to bytes, one for one.
Encoded fromString(QStringView text);

// Bulk forms for large texts. widen() writes bytes.size() characters to out; narrow() writes
// text.size() bytes to out and gives the index of the first character that has no byte (out
// then holds the bytes before it), or -1 when every character has one.
void widen(std::string_view bytes, char16_t *out);
qsizetype narrow(std::u16string_view text, char *out);

} // namespace CodePage
