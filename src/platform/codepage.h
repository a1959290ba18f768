#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>

// Conversion between the document text (bytes 0 to 255, line breaks as CR LF) and the
// characters of the text area. The bytes are shown as Windows-1252 whatever the locale, so
// files move between machines unchanged; every byte round-trips.
namespace CodePage {

// The in-widget forms of the line ends that the text area cannot hold as they are. A CR LF pair
// is a line break of the text area; a lone LF shows as a line separator (a new line inside the
// paragraph) and a lone CR as a visible carriage-return symbol.
inline constexpr char16_t LoneLf = u'\u2028';
inline constexpr char16_t LoneCr = u'\u240D';

// The character that shows a byte. Never fails.
QChar toChar(unsigned char byte);

// The byte that a character stands for, or nothing when the code page has none.
std::optional<unsigned char> toByte(QChar ch);

// Bytes to characters, one for one, with no line-break handling (passwords, messages).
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

// Characters to bytes, one for one, with no line-break handling.
Encoded fromString(QStringView text);

// Document text to the characters that the text area is given (line breaks as '\n').
QString toTextArea(std::string_view bytes);

// The text area's raw characters (paragraphs ended by U+2029 or '\n') to document text.
Encoded fromTextArea(QStringView text);

} // namespace CodePage
