#pragma once

#include "platform/codepage.h"
#include "ui/textarea.h"

#include <QChar>

// The whole text of a text area as bytes of the code page, read as the saves read it: or the
// first character that has no byte, with its index.
inline CodePage::Encoded readAllText(const TextArea &area)
{
    CodePage::Encoded text;
    if (const std::optional<CodePage::Unencodable> bad = area.findUnencodable()) {
        text.badIndex = qsizetype(bad->index);
        text.badCodePoint = bad->codePoint;
        text.badChar = area.text(bad->index, 1).front();
        return text;
    }
    text.bytes.reserve(std::size_t(area.length()));
    area.readBytes([&text](std::string_view piece, bool) { text.bytes.append(piece); });
    return text;
}
