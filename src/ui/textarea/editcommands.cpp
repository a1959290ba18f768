/*
 * Carries out edits as insert and remove calls on the TextDocument and keeps the shared TextCursor
 * in step with them. Inserted text first goes through withCrLf(), and later positions are reckoned
 * from the converted length, not from that of the QString. Edits made of several calls are mostly
 * held together by a Group, and groups may nest, as when insertLineBreak() calls insertPlain().
 * Setting x to -1 makes the next vertical move measure its column again.
 */
#include "ui/textarea/editcommands.h"

#include <optional>

using Pos = EditCommands::Pos;
using Move = CursorMoves::Move;
using MoveMode = CursorMoves::MoveMode;

std::u16string withCrLf(const QString &text)
{
    const auto *units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    // Each lone CR or LF grows by one unit.
    qsizetype size = n;
    // This count and the writing loop below must agree on what a line break is, because the writes
    // go through a bare pointer with no bounds check. "a\nb\r\nc\r" has 7 units and two lone
    // breaks, so 9 are reserved and 9 written.
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = units[i];
        if (c == u'\n' || (c == u'\r' && (i + 1 == n || units[i + 1] != u'\n')))
            ++size;
        else if (c == u'\r')
            ++i; // a CR LF stays as it is
    }
    std::u16string out(std::size_t(size), u'\0');
    char16_t *o = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = units[i];
        if (c == u'\r' || c == u'\n') {
            *o++ = u'\r';
            *o++ = u'\n';
            if (c == u'\r' && i + 1 < n && units[i + 1] == u'\n')
                ++i;
        } else {
            *o++ = c;
        }
    }
    return out;
}

EditCommands::Group::Group(TextDocument &document)
    : m_document(document)
{
    m_document.beginGroup();
}

// Runs also when an insert throws, so the document is not left with an open group.
EditCommands::Group::~Group()
{
    m_document.endGroup();
}

EditCommands::EditCommands(TextDocument &document, TextCursor &cursor, const CursorMoves &moves)
    : m_document(document)
    , m_cursor(cursor)
    , m_moves(moves)
{
}

void EditCommands::setCursor(Pos position, Pos anchor)
{
    m_cursor.set(position, anchor);
    m_cursor.x = -1;
}

void EditCommands::insertPlain(const QString &text)
{
    const std::u16string units = withCrLf(text);
    // A typed character with no selection goes in without a group, as a bare insert that the
    // document can merge with its neighbours.
    const bool grouped
            = m_cursor.hasSelection() || units.find_first_of(u"\r\n") != std::u16string::npos;
    std::optional<Group> group;
    if (grouped)
        group.emplace(m_document);
    if (m_cursor.hasSelection()) {
        const Pos from = m_cursor.selectionStart();
        const Pos count = m_cursor.selectionEnd() - from;
        // The start of the selection is a valid position before and after the removal, while its
        // end may lie past the shortened text.
        m_cursor.collapse(from);
        m_document.remove(from, count);
    }
    if (!units.empty()) {
        const Pos at = m_cursor.position;
        m_document.insert(at, units);
        m_cursor.collapse(at + Pos(units.size()));
    }
    m_cursor.x = -1;
}

void EditCommands::insertLineBreak()
{
    Group group(m_document);
    insertPlain(QStringLiteral("\r\n"));
}

void EditCommands::replaceSelection(const QString &text)
{
    if (!m_cursor.hasSelection()) {
        Group group(m_document);
        insertPlain(text);
        return;
    }
    // Converted before the document is touched, since this allocation can throw too.
    const std::u16string units = withCrLf(text);
    const Pos from = m_cursor.selectionStart();
    const Pos to = m_cursor.selectionEnd();
    Group group(m_document);
    // Inserting at the end leaves the selection's own positions unshifted. With 3 to 7 selected
    // and 2 units pasted, the new text stands at 7 to 9, then slides to 3 to 5 when the old text
    // goes, which leaves the cursor at 5 behind it.
    m_document.insert(to, units); // the one step that can fail, and it changes nothing then
    m_cursor.collapse(from + Pos(units.size()));
    m_document.remove(from, to - from);
    m_cursor.x = -1;
}

void EditCommands::moveSelection(Pos at, const QString &text)
{
    const std::u16string units = withCrLf(text);
    const Pos from = m_cursor.selectionStart();
    const Pos to = m_cursor.selectionEnd();
    // Within the selection it stays where it was.
    if (at > from && at < to)
        at = from;
    Group group(m_document);
    m_document.insert(at, units);
    const Pos n = Pos(units.size());
    // The insert has pushed the selection n units along. Moving "cd" in "abcdef" to 0 gives
    // "cdabcdef", then 2 units go at 4, leaving "cdabef" with the cursor at 2.
    if (at <= from) {
        m_document.remove(from + n, to - from);
        m_cursor.collapse(at + n);
    } else {
        // Here the selection has not shifted, but the removal pulls the new copy back by the
        // selection's length. Moving "cd" in "abcdef" to 6 gives "abefcd" with the cursor at 6 - 2
        // + 2 = 6.
        m_document.remove(from, to - from);
        m_cursor.collapse(at - (to - from) + n);
    }
    m_cursor.x = -1;
}

// Does nothing without a selection, so deleteTo() and deleteToEndOfLine() can call it even after a
// move that went nowhere.
void EditCommands::removeSelectedText()
{
    if (!m_cursor.hasSelection())
        return;
    const Pos from = m_cursor.selectionStart();
    const Pos count = m_cursor.selectionEnd() - from;
    Group group(m_document);
    m_cursor.collapse(from);
    m_document.remove(from, count);
    m_cursor.x = -1;
}

void EditCommands::deleteChar()
{
    if (m_cursor.hasSelection()) {
        removeSelectedText();
        return;
    }
    // As in QPlainTextEdit, the key takes the column afresh even when nothing goes.
    m_cursor.x = -1;
    if (m_cursor.position >= buffer().size())
        return;
    // Takes a whole grapheme or line break, unlike deletePreviousChar(): before an "e" with a
    // combining accent this removes both, while Backspace behind them removes only the accent.
    const Pos end = m_moves.next(m_cursor.position, QTextLayout::SkipCharacters);
    m_document.remove(m_cursor.position, end - m_cursor.position);
}

void EditCommands::deletePreviousChar()
{
    if (m_cursor.hasSelection()) {
        removeSelectedText();
        return;
    }
    m_cursor.x = -1;
    if (m_cursor.position < 1)
        return;
    // One unit, but both halves of a surrogate pair and both characters of a CR LF.
    Pos from = m_cursor.position - 1;
    const char16_t c = buffer().at(from);
    if (from > 0) {
        const char16_t before = buffer().at(from - 1);
        if ((QChar::isLowSurrogate(c) && QChar::isHighSurrogate(before))
            || (c == u'\n' && before == u'\r'))
            --from;
    }
    const Pos count = m_cursor.position - from;
    m_cursor.collapse(from);
    m_document.remove(from, count);
}

void EditCommands::deleteTo(Move move)
{
    // KeepAnchor turns the stretch moved over into a selection, which is then removed like one the
    // user made.
    if (!m_cursor.hasSelection())
        m_moves.move(m_cursor, move, MoveMode::KeepAnchor);
    removeSelectedText();
}

// At the line's end EndOfLine goes nowhere, so nothing is selected and the line break stays.
void EditCommands::deleteToEndOfLine()
{
    if (!m_cursor.hasSelection()) {
        const Pos line = buffer().lineOf(m_cursor.position);
        if (m_cursor.position + 1 == buffer().lineEnd(line))
            m_moves.move(m_cursor, Move::Right, MoveMode::KeepAnchor);
        else
            m_moves.move(m_cursor, Move::EndOfLine, MoveMode::KeepAnchor);
    }
    removeSelectedText();
}

void EditCommands::commitInput(const QString &text, Pos start, Pos length)
{
    const Pos size = buffer().size();
    // start may be negative, to reach text before the cursor. With the cursor at 10, start -3,
    // length 3 and two new units, 7 to 10 is removed, the cursor drops to 7, and the insert takes
    // it to 9.
    const Pos from = std::clamp<Pos>(m_cursor.position + start, 0, size);
    const Pos to = std::clamp<Pos>(from + length, from, size);
    const std::u16string units = withCrLf(text);
    Pos cursor = m_cursor.position;
    if (to > from) {
        m_document.remove(from, to - from);
        if (cursor >= to)
            cursor -= to - from;
        else if (cursor > from)
            cursor = from;
    }
    if (!units.empty()) {
        m_document.insert(from, units);
        // A cursor at or behind the insertion ends up after the new text; one before it, as with a
        // positive start, stays put.
        if (cursor >= from)
            cursor += Pos(units.size());
    }
    m_cursor.collapse(cursor);
}
