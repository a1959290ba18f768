#pragma once

#include "commands/window.h"
#include "platform/codepage.h"

#include <QChar>

// The whole text of anything that reads as the window does (findUnencodable(), readBytes()),
// as the saves read it: its bytes, or the first character that has no byte, with its index.
template<typename Text>
CodePage::Encoded readAllText(const Text &source, qint64 length)
{
    CodePage::Encoded text;
    if (const std::optional<CodePage::Unencodable> bad = source.findUnencodable()) {
        text.badIndex = qsizetype(bad->index);
        text.badCodePoint = bad->codePoint;
        text.badChar = QChar::requiresSurrogates(bad->codePoint)
                ? QChar(QChar::highSurrogate(bad->codePoint))
                : QChar(char16_t(bad->codePoint));
        return text;
    }
    text.bytes.reserve(std::size_t(length));
    source.readBytes([&text](std::string_view piece, bool) {
        text.bytes.append(piece);
        return true;
    });
    return text;
}

inline CodePage::Encoded readAllText(const Window &window)
{
    return readAllText(window, window.textLength());
}
