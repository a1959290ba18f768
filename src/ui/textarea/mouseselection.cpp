#include "ui/textarea/mouseselection.h"

using Pos = MouseSelection::Pos;
using Move = CursorMoves::Move;
using MoveMode = CursorMoves::MoveMode;

bool MouseSelection::extendWordwise(TextCursor &cursor, Pos suggested, qreal x,
                                    const CursorMoves &moves) const
{
    const Pos wordStart = std::min(m_wordAnchor, m_wordPosition);
    const Pos wordEnd = std::max(m_wordAnchor, m_wordPosition);
    // Within the word of the double click: that word.
    if (suggested >= wordStart && suggested <= wordEnd) {
        cursor.set(m_wordPosition, m_wordAnchor);
        return false;
    }
    // The word under the mouse, as QWidgetTextControl finds it: from the suggested position
    // back to its word's start, and on to that word's end.
    TextCursor probe = cursor;
    probe.set(suggested, m_wordAnchor);
    if (!moves.move(probe, Move::StartOfWord, MoveMode::MoveAnchor))
        return false;
    const Pos startPos = probe.position;
    const qreal startX = moves.lineX(startPos);
    if (!moves.move(probe, Move::EndOfWord, MoveMode::MoveAnchor))
        return false;
    const Pos endPos = probe.position;
    const qreal endX = moves.lineX(endPos);
    if (moves.lineOf(startPos) != moves.lineOf(endPos) || endPos == startPos || x < startX
        || x > endX)
        return false;
    // The word of the double click stays selected, on the side away from the mouse.
    const Pos anchor = suggested < m_wordPosition ? wordEnd : wordStart;
    cursor.set(x - startX < endX - x ? startPos : endPos, anchor);
    return true;
}

bool MouseSelection::extendLinewise(TextCursor &cursor, Pos suggested, const TextBuffer &buffer,
                                    const CursorMoves &moves) const
{
    if (suggested >= m_lineStart && suggested <= m_lineEnd) {
        cursor.set(m_lineEnd, m_lineStart);
        return false;
    }
    const Pos line = buffer.lineOf(suggested);
    if (suggested < m_linePosition)
        cursor.set(buffer.lineStart(line), m_lineEnd);
    else
        cursor.set(moves.next(buffer.lineEnd(line), QTextLayout::SkipCharacters), m_lineStart);
    return true;
}
