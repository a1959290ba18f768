#pragma once

#include "ui/textarea/cursormoves.h"

#include <QList>
#include <QString>
#include <QTextLayout>

// An input method's pre-edit text: shown at pos, not yet part of the text.
struct Preedit
{
    QString text;
    TextBuffer::Pos pos = 0;
    int cursor = 0; // within text
    bool hideCursor = false;
    QList<QTextLayout::FormatRange> formats;

    bool active() const { return !text.isEmpty(); }
};

// What the text area shows beside the text: its cursor and selection, the pre-edit text, the
// caret of a drop in progress, overwriting, and whether the caret is on in its blinking. The
// rooms read it; the widget and the editing commands change it.
struct TextAreaModel
{
    TextCursor cursor;
    Preedit preedit;
    bool overwrite = false;
    TextBuffer::Pos dropPosition = -1; // where a drop would go, shown as the caret
    bool cursorOn = false;
    bool hasFocus = false;
};
