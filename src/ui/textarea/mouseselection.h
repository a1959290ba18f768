#pragma once

#include "ui/textarea/cursormoves.h"

// What a double or a triple click selected, which a drag or a Shift+click then extends word by
// word or line by line, as QWidgetTextControl does. One value: an edit forgets it whole.
class MouseSelection
{
public:
    using Pos = TextBuffer::Pos;

    void forget() { *this = MouseSelection(); }

    void selectedWord(const TextCursor &cursor)
    {
        m_wordAnchor = cursor.anchor;
        m_wordPosition = cursor.position;
    }
    void selectedLine(const TextCursor &cursor)
    {
        m_lineStart = cursor.anchor;
        m_lineEnd = cursor.position;
        m_linePosition = cursor.position;
    }
    bool extendsLines() const { return m_lineStart >= 0 && m_lineStart != m_lineEnd; }
    bool extendsWords() const { return m_wordAnchor >= 0 && m_wordAnchor != m_wordPosition; }

    // The cursor for a drag or a Shift+click to suggested; x is the mouse's x in the text's
    // coordinates (0 at the start of a line's text). False when the cursor stays as it was.
    bool extendWordwise(TextCursor &cursor, Pos suggested, qreal x, const CursorMoves &moves) const;
    bool extendLinewise(TextCursor &cursor, Pos suggested, const TextBuffer &buffer,
                        const CursorMoves &moves) const;

private:
    Pos m_wordAnchor = -1;
    Pos m_wordPosition = -1;
    Pos m_lineStart = -1;
    Pos m_lineEnd = -1;
    Pos m_linePosition = -1;
};
