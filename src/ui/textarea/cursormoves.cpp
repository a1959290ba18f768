/*
 * Works out where cursor movements land, using the buffer's line boundaries and the line layouts,
 * and changes only the TextCursor it is handed, never the text. move() asks target() for a
 * position, which may come from next(), previous(), startOfWord() or endOfWord(), and then updates
 * position, anchor and x together. Layouts count from the start of their line, so the line start
 * is subtracted before a layout call and added back after it. A result of -1 means nowhere to go,
 * and move() then keeps the position and the selection.
 */
#include "ui/textarea/cursormoves.h"

#include <QChar>
#include <QKeyEvent>
#include <QKeySequence>

#include <iterator>

using Pos = CursorMoves::Pos;
using Move = CursorMoves::Move;
using MoveMode = CursorMoves::MoveMode;

// The underscore is not in the list, so foo_bar counts as one word, while foo-bar has a stop at
// the hyphen.
bool atWordSeparator(char16_t c)
{
    switch (c) {
    case '.':
    case ',':
    case '?':
    case '!':
    case '@':
    case '#':
    case '$':
    case ':':
    case ';':
    case '-':
    case '<':
    case '>':
    case '[':
    case ']':
    case '(':
    case ')':
    case '{':
    case '}':
    case '=':
    case '/':
    case '+':
    case '%':
    case '&':
    case '^':
    case '*':
    case '\'':
    case '"':
    case '`':
    case '~':
    case '|':
    case '\\':
        return true;
    default:
        return false;
    }
}

bool atSpace(char16_t c)
{
    return c == u'\t' || c == u' ' || c == 0x00A0 || c == 0x2028;
}

CursorMoves::CursorMoves(const TextBuffer &buffer, LineLayouts &layouts)
    : m_buffer(buffer)
    , m_layouts(layouts)
{
}

// The layout knows nothing of the break after its line, so that step is taken from the buffer. In
// "ab\r\ncd" the step from 2 goes to 4, over both units of the break, in either cursor mode.
Pos CursorMoves::next(Pos pos, QTextLayout::CursorMode mode) const
{
    if (pos >= m_buffer.size())
        return m_buffer.size();
    const Pos line = m_buffer.lineOf(pos);
    if (pos == m_buffer.lineEnd(line))
        return m_buffer.lineEndWithBreak(line);
    const Pos start = m_buffer.lineStart(line);
    return start + m_layouts.nextCursorPosition(line, pos - start, mode);
}

Pos CursorMoves::previous(Pos pos, QTextLayout::CursorMode mode) const
{
    if (pos <= 0)
        return 0;
    const Pos line = m_buffer.lineOf(pos);
    const Pos start = m_buffer.lineStart(line);
    if (pos == start)
        return m_buffer.lineEnd(line - 1);
    return start + m_layouts.previousCursorPosition(line, pos - start, mode);
}

qreal CursorMoves::lineX(Pos pos) const
{
    const Pos line = m_buffer.lineOf(pos);
    return m_layouts.cursorToX(line, pos - m_buffer.lineStart(line));
}

Pos CursorMoves::valid(Pos pos) const
{
    const Pos size = m_buffer.size();
    pos = std::clamp<Pos>(pos, 0, size);
    // Both ends of the text are left out: neither can split a pair, and the reads on both sides
    // stay in range. One step back is enough, since both kinds of pair are two units long: in
    // "a\r\nb", 2 becomes 1.
    if (pos > 0 && pos < size) {
        const char16_t before = m_buffer.at(pos - 1);
        const char16_t at = m_buffer.at(pos);
        if ((before == u'\r' && at == u'\n')
            || (QChar::isHighSurrogate(before) && QChar::isLowSurrogate(at)))
            --pos;
    }
    return pos;
}

Pos CursorMoves::startOfWord(Pos pos, Pos offset, Pos lineLength) const
{
    // This also takes care of an empty line, where the read at pos - 1 below would hit the
    // previous line's break or fall before the text.
    if (offset == 0)
        return pos;
    // Already at a word's start at the line's end: nothing to do.
    if (offset == lineLength) {
        const char16_t before = m_buffer.at(pos - 1);
        if (atSpace(before) || atWordSeparator(before))
            return -1;
        return previous(pos, QTextLayout::SkipWords);
    }
    // Starting one unit further on keeps a cursor that is already at a word's start in place. In
    // "ab cd" from 3, the search starts at 4 and gives 3; from 3 itself it would run back to 0.
    return previous(pos + 1, QTextLayout::SkipWords);
}

// A run of separators counts as a word of its own: in "foo+=bar" the end is 3 from 0, and 5 from
// 3. On a space neither loop advances and pos itself comes back.
Pos CursorMoves::endOfWord(Pos pos, Pos lineEnd) const
{
    if (pos >= lineEnd)
        return -1;
    Pos at = pos;
    if (atWordSeparator(m_buffer.at(at))) {
        ++at;
        while (at < lineEnd && atWordSeparator(m_buffer.at(at)))
            ++at;
    } else {
        while (at < lineEnd && !atSpace(m_buffer.at(at)) && !atWordSeparator(m_buffer.at(at)))
            ++at;
    }
    return at;
}

Pos CursorMoves::target(const TextCursor &cursor, Move op, MoveMode mode, bool *keepsX) const
{
    *keepsX = false;
    const Pos pos = cursor.position;
    const Pos line = m_buffer.lineOf(pos);
    const Pos start = m_buffer.lineStart(line);
    const Pos lineLength = m_buffer.lineEnd(line) - start;
    const bool keep = mode == MoveMode::KeepAnchor;

    // In a right-to-left line the arrows and the word keys go the other way.
    if (m_layouts.isRightToLeft(line)) {
        if (op == Move::WordLeft)
            op = Move::NextWord;
        else if (op == Move::WordRight)
            op = Move::PreviousWord;
        else if (op == Move::Left)
            op = Move::NextCharacter;
        else if (op == Move::Right)
            op = Move::PreviousCharacter;
    }

    switch (op) {
    case Move::Start:
        return 0;
    case Move::StartOfLine:
        return start;
    case Move::PreviousCharacter:
    case Move::Left:
        // Without KeepAnchor a selection collapses to its edge instead of the cursor stepping:
        // with 2 to 5 selected and the cursor at 5, Left goes to 2, not 4.
        if (!keep && cursor.hasSelection())
            return cursor.selectionStart();
        return previous(pos, QTextLayout::SkipCharacters);
    case Move::StartOfWord:
        return startOfWord(pos, pos - start, lineLength);
    case Move::PreviousWord:
    case Move::WordLeft:
        return previous(pos, QTextLayout::SkipWords);
    case Move::Up:
    case Move::Down: {
        const Pos to = op == Move::Up ? line - 1 : line + 1;
        if (to < 0 || to >= m_buffer.lineCount())
            return -1;
        *keepsX = true;
        // Reads cursor.x, which move() must have filled in beforehand.
        return m_buffer.lineStart(to)
                + m_layouts.xToCursor(to, cursor.x, QTextLine::CursorBetweenCharacters);
    }
    case Move::End:
        return m_buffer.size();
    case Move::EndOfLine:
        return start + lineLength;
    case Move::EndOfWord:
        return endOfWord(pos, start + lineLength);
    case Move::NextCharacter:
    case Move::Right:
        if (!keep && cursor.hasSelection())
            return cursor.selectionEnd();
        return next(pos, QTextLayout::SkipCharacters);
    case Move::NextWord:
    case Move::WordRight:
        return next(pos, QTextLayout::SkipWords);
    }
    return pos;
}

bool CursorMoves::move(TextCursor &cursor, Move op, MoveMode mode) const
{
    // Measured only when no x is held, so a run of Up and Down keeps the first one: a short line
    // on the way puts the cursor at its end, and a longer line after it brings the old column
    // back.
    if ((op == Move::Up || op == Move::Down) && cursor.x < 0)
        cursor.x = lineX(cursor.position);
    bool keepsX = false;
    const Pos to = target(cursor, op, mode, &keepsX);
    if (to < 0)
        return false;
    const bool moved = to != cursor.position;
    cursor.position = to;
    // This happens even when the position is unchanged, so a move can drop the selection and still
    // return false.
    if (mode == MoveMode::MoveAnchor)
        cursor.anchor = to;
    if (!keepsX)
        cursor.x = -1;
    return moved;
}

Pos CursorMoves::moveLines(TextCursor &cursor, Pos count, MoveMode mode) const
{
    if (cursor.x < 0)
        cursor.x = lineX(cursor.position);
    const Pos line = m_buffer.lineOf(cursor.position);
    const Pos to = std::clamp<Pos>(line + count, 0, m_buffer.lineCount() - 1);
    if (to == line)
        return 0;
    // Each Up or Down keeps the x, so one jump lands where the run of single moves would.
    cursor.position = m_buffer.lineStart(to)
            + m_layouts.xToCursor(to, cursor.x, QTextLine::CursorBetweenCharacters);
    if (mode == MoveMode::MoveAnchor)
        cursor.anchor = cursor.position;
    return to - line;
}
