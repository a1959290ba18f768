#pragma once

#include "commands/window.h"
#include "platform/codepage.h"

#include <QChar>

// The whole text of a window as the saves read it: through readBytes(), or the first character
// that findUnencodable() finds, with its index.
inline CodePage::Encoded readAllText(const Window &window)
{
    CodePage::Encoded text;
    if (const std::optional<CodePage::Unencodable> bad = window.findUnencodable()) {
        text.badIndex = qsizetype(bad->index);
        text.badCodePoint = bad->codePoint;
        text.badChar = QChar::requiresSurrogates(bad->codePoint)
                ? QChar(QChar::highSurrogate(bad->codePoint))
                : QChar(char16_t(bad->codePoint));
        return text;
    }
    text.bytes.reserve(std::size_t(window.textLength()));
    window.readBytes([&text](std::string_view piece, bool) { text.bytes.append(piece); });
    return text;
}
