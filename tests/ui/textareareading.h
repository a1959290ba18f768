#pragma once

#include "ui/textarea.h"

#include <QAccessible>
#include <QAccessibleInterface>

// The text of a text area as assistive technologies read it (UTF-16, line breaks as stored).
inline QAccessibleTextInterface *textInterfaceOf(const TextArea &area)
{
    QAccessibleInterface *accessible
            = QAccessible::queryAccessibleInterface(const_cast<TextArea *>(&area));
    return accessible ? accessible->textInterface() : nullptr;
}

inline QString allText(const TextArea &area)
{
    QAccessibleTextInterface *text = textInterfaceOf(area);
    return text->text(0, text->characterCount());
}

inline QString selectedText(const TextArea &area)
{
    QAccessibleTextInterface *text = textInterfaceOf(area);
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    return text->text(start, end);
}
