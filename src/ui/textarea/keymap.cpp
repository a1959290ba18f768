/*
 * Turns key presses into commands by searching one ordered table. find returns the first row that
 * matches, and takenBeforeShortcuts answers from that same row, so the two cannot disagree about
 * which row a key belongs to. shortcutFor reads the table the other way, from a command to a key,
 * and is the function here that leaves out the keys of MenuKeys. The table is constant and no
 * state is kept between calls.
 */
#include "ui/textarea/keymap.h"

#include <QKeyEvent>

#include <algorithm>
#include <iterator>

namespace KeyMap {

namespace {

using SK = QKeySequence;
using C = Command;

// Move::Start only fills the field here, as the row's command is not a move; mode tells the page
// keys whether to select.
constexpr Row standard(SK::StandardKey key, Command command, Taken taken,
                       MoveMode mode = MoveMode::MoveAnchor)
{
    return Row {key, {}, command, taken, Move::Start, mode};
}

// UnknownKey marks the row as one to compare by its combination.
constexpr Row combination(QKeyCombination key, Command command, Taken taken)
{
    return Row {SK::UnknownKey, key, command, taken};
}

constexpr Row move(SK::StandardKey key, Move move, MoveMode mode, Taken taken,
                   Edge edge = Edge::Stays)
{
    return Row {key, {}, Command::Move, taken, move, mode, edge};
}

constexpr MoveMode Keep = MoveMode::KeepAnchor;
constexpr MoveMode Moves = MoveMode::MoveAnchor;
constexpr Taken Yes = Taken::Yes;
constexpr Taken Plain = Taken::WhenPlain;

// Order is part of the meaning, since a key bound to two rows runs the earlier one. The Type row
// must stay last: it accepts whatever types() does and would hide the rows after it.
const Row Rows[] = {
        standard(SK::SelectPreviousPage, C::PageUp, Taken::No, Keep),
        standard(SK::SelectNextPage, C::PageDown, Taken::No, Keep),
        standard(SK::MoveToPreviousPage, C::PageUp, Taken::No),
        standard(SK::MoveToNextPage, C::PageDown, Taken::No),
        standard(SK::SelectAll, C::SelectAll, Yes),
        standard(SK::Copy, C::Copy, Yes),
        // The moves, in the order in which QWidgetTextControl tries them.
        move(SK::MoveToNextChar, Move::Right, Moves, Plain),
        move(SK::MoveToPreviousChar, Move::Left, Moves, Plain),
        move(SK::SelectNextChar, Move::Right, Keep, Plain),
        move(SK::SelectPreviousChar, Move::Left, Keep, Plain),
        move(SK::SelectNextWord, Move::WordRight, Keep, Yes),
        move(SK::SelectPreviousWord, Move::WordLeft, Keep, Yes),
        move(SK::SelectStartOfLine, Move::StartOfLine, Keep, Yes),
        move(SK::SelectStartOfBlock, Move::StartOfLine, Keep, Yes),
        move(SK::SelectEndOfLine, Move::EndOfLine, Keep, Yes),
        move(SK::SelectEndOfBlock, Move::EndOfLine, Keep, Yes),
        move(SK::SelectStartOfDocument, Move::Start, Keep, Yes),
        move(SK::SelectEndOfDocument, Move::End, Keep, Yes),
        move(SK::SelectPreviousLine, Move::Up, Keep, Plain, Edge::ToEnd),
        move(SK::SelectNextLine, Move::Down, Keep, Plain, Edge::ToEnd),
        move(SK::MoveToNextWord, Move::WordRight, Moves, Yes),
        move(SK::MoveToPreviousWord, Move::WordLeft, Moves, Yes),
        move(SK::MoveToEndOfBlock, Move::EndOfLine, Moves, Plain),
        move(SK::MoveToEndOfLine, Move::EndOfLine, Moves, Plain),
        move(SK::MoveToStartOfBlock, Move::StartOfLine, Moves, Plain),
        move(SK::MoveToStartOfLine, Move::StartOfLine, Moves, Plain),
        move(SK::MoveToNextLine, Move::Down, Moves, Plain),
        move(SK::MoveToPreviousLine, Move::Up, Moves, Plain),
        move(SK::MoveToStartOfDocument, Move::Start, Moves, Yes),
        move(SK::MoveToEndOfDocument, Move::End, Moves, Yes),
        standard(SK::Undo, C::Undo, Yes),
        standard(SK::Redo, C::Redo, Yes),
        combination(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z), C::Redo,
                    Yes),
        combination(QKeyCombination(Qt::ControlModifier, Qt::Key_Y), C::Redo, Yes),
        standard(SK::Cut, C::Cut, Yes),
        // The edits.
        combination(QKeyCombination(Qt::NoModifier, Qt::Key_Backspace), C::DeletePreviousChar,
                    Plain),
        combination(QKeyCombination(Qt::ShiftModifier, Qt::Key_Backspace), C::DeletePreviousChar,
                    Plain),
        standard(SK::InsertParagraphSeparator, C::InsertLineBreak, Plain),
        standard(SK::InsertLineSeparator, C::InsertLineBreak, Plain),
        standard(SK::Paste, C::Paste, Yes),
        standard(SK::Delete, C::DeleteChar, Plain),
        standard(SK::Backspace, C::DeletePreviousChar, Plain),
        standard(SK::DeleteEndOfWord, C::DeleteEndOfWord, Plain),
        standard(SK::DeleteStartOfWord, C::DeleteStartOfWord, Plain),
        standard(SK::DeleteEndOfLine, C::DeleteEndOfLine, Plain),
        combination(QKeyCombination(Qt::NoModifier, Qt::Key_Insert), C::ToggleOverwrite, Taken::No),
        combination({}, C::Type, Plain),
};

bool matches(const Row &row, const QKeyEvent &event)
{
    // The Type row has an empty combination, which is not compared.
    if (row.command == Command::Type)
        return types(event);
    // A standard key stands for its whole list of platform bindings; a combination must be equal
    // in key and modifiers, so Ctrl+Shift+Y does not match the Ctrl+Y row.
    if (row.standard != SK::UnknownKey)
        return event.matches(row.standard);
    return event.keyCombination() == row.combination;
}

// QInputControl's editing keys: with no modifier, Shift or a keypad key, the keys that type and
// the ones that move or edit.
bool plainEditingKey(const QKeyEvent &event)
{
    // The modifiers are compared as a whole, so Shift together with the keypad flag is not plain.
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier
        && modifiers != Qt::KeypadModifier)
        return false;
    // Codes below Key_Escape belong to keys that stand for characters; the keys listed further
    // down lie above it and must be named.
    if (event.key() < Qt::Key_Escape)
        return true;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Backspace:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Tab:
        return true;
    default:
        return false;
    }
}

} // namespace

std::span<const Row> rows()
{
    return Rows;
}

// The pointer leads into the static table, so it stays valid and the caller must not delete it.
// Null means that no row matched.
const Row *find(const QKeyEvent &event)
{
    const auto found = std::find_if(std::begin(Rows), std::end(Rows),
                                    [&event](const Row &row) { return matches(row, event); });
    return found == std::end(Rows) ? nullptr : &*found;
}

bool takenBeforeShortcuts(const QKeyEvent &event)
{
    const Row *row = find(event);
    if (!row)
        return false;
    // Copy is taken whatever its binding. A WhenPlain row depends on the modifiers too: Return is
    // taken, but Ctrl+Backspace is not, even where the platform binds it to DeleteStartOfWord. The
    // page keys have Taken::No and go to the shortcuts first.
    return row->taken == Taken::Yes || (row->taken == Taken::WhenPlain && plainEditingKey(event));
}

bool types(const QKeyEvent &event)
{
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    // Only the first unit is judged, plus the second when the first is a high surrogate.
    const QChar c = text.at(0);
    // This comes before the modifier test, so Ctrl does not stop a format character such as
    // U+200C.
    if (c.category() == QChar::Other_Format)
        return true;
    // Ctrl and Ctrl+Shift type nothing; AltGr (Ctrl+Alt) does.
    if (event.modifiers() == Qt::ControlModifier
        || event.modifiers() == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    // Half of a surrogate pair is not printable by itself, so the pair is recognised here; a lone
    // half types nothing.
    if (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate())
        return true;
    // Tab is a control character and fails isPrint, yet it types.
    return c == u'\t';
}

Move moveFor(const Row &row, Pos line, Pos lineCount)
{
    if (row.edge == Edge::ToEnd) {
        if (row.move == Move::Up && line == 0)
            return Move::Start;
        if (row.move == Move::Down && line + 1 == lineCount)
            return Move::End;
    }
    return row.move;
}

QKeySequence shortcutFor(Command command)
{
    for (const Row &row : Rows) {
        // A command may have several rows, so the search goes on when the bindings of one are used
        // up: Redo tries the platform's keys, then Ctrl+Shift+Z, then Ctrl+Y.
        if (row.command != command)
            continue;
        const QList<QKeySequence> keys = row.standard != SK::UnknownKey
                ? QKeySequence::keyBindings(row.standard)
                : QList<QKeySequence> {QKeySequence(row.combination)};
        for (const QKeySequence &key : keys) {
            // Ctrl+X belongs to the menu, so Cut shows its next binding, such as Shift+Delete
            // where the platform has it.
            if (!MenuKeys::contains(key))
                return key;
        }
    }
    return QKeySequence();
}

namespace MenuKeys {

bool contains(const QKeySequence &sequence)
{
    // Whole sequences are compared, so one of two strokes that merely begins with a menu key is
    // not contained.
    return std::any_of(std::begin(All), std::end(All),
                       [&sequence](QKeyCombination key) { return QKeySequence(key) == sequence; });
}

} // namespace MenuKeys

} // namespace KeyMap
