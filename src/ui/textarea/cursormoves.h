#pragma once

#include "ui/textarea/linelayouts.h"

#include <QTextLayout>

#include <algorithm>
#include <optional>

// The cursor of the text area: where it stands, where its selection is anchored, and the x that
// Up and Down keep (-1 when it is to be taken afresh at the next vertical move). Positions count
// UTF-16 units from 0.
struct TextCursor
{
    using Pos = TextBuffer::Pos;
    enum class MoveMode { MoveAnchor, KeepAnchor };

    Pos position = 0;
    Pos anchor = 0;
    qreal x = -1;

    bool hasSelection() const { return position != anchor; }
    Pos selectionStart() const { return std::min(position, anchor); }
    Pos selectionEnd() const { return std::max(position, anchor); }
    void set(Pos newPosition, Pos newAnchor)
    {
        position = newPosition;
        anchor = newAnchor;
    }
    void collapse(Pos at) { set(at, at); }
};

// The cursor movements of QTextCursor over the document's lines, with no widget: within a line
// they step as QTextLayout steps (graphemes, words, bidi), across a line break (CR LF, a lone CR
// or a lone LF) in one step. The layouts supply each line's steps and x positions.
class CursorMoves
{
public:
    using Pos = TextBuffer::Pos;
    using MoveMode = TextCursor::MoveMode;

    enum class Move {
        Start,
        StartOfLine,
        PreviousCharacter,
        Left,
        StartOfWord,
        PreviousWord,
        WordLeft,
        Up,
        End,
        EndOfLine,
        EndOfWord,
        NextCharacter,
        Right,
        NextWord,
        WordRight,
        Down,
    };

    CursorMoves(const TextBuffer &buffer, LineLayouts &layouts);

    // One step on from pos or back from it.
    Pos next(Pos pos, QTextLayout::CursorMode mode) const;
    Pos previous(Pos pos, QTextLayout::CursorMode mode) const;
    Pos lineOf(Pos pos) const { return m_buffer.lineOf(pos); }
    // The x of pos within its line.
    qreal lineX(Pos pos) const;
    // pos moved back out of a CR LF pair or a surrogate pair, and into the text.
    Pos valid(Pos pos) const;

    // Moves the cursor; false when it stayed where it was (or the move was not possible).
    bool move(TextCursor &cursor, Move op, MoveMode mode) const;
    // Moves the cursor count lines down (up when negative), keeping its x, as count Up or Down
    // moves do; stops at the first and the last line. The lines moved.
    Pos moveLines(TextCursor &cursor, Pos count, MoveMode mode) const;

private:
    // Where a move goes, or -1 when there is nowhere to go; keepsX when the move keeps the x.
    Pos target(const TextCursor &cursor, Move op, MoveMode mode, bool *keepsX) const;
    Pos startOfWord(Pos pos, Pos offset, Pos lineLength) const;
    Pos endOfWord(Pos pos, Pos lineEnd) const;

    const TextBuffer &m_buffer;
    LineLayouts &m_layouts;
};

// QTextEngine's word separators and spaces, which the word keys and the word selection of a
// double click stop at.
bool atWordSeparator(char16_t c);
bool atSpace(char16_t c);
