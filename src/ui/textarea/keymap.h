#pragma once

#include "ui/textarea/cursormoves.h"

#include <QKeyCombination>
#include <QKeySequence>
#include <QList>

#include <optional>
#include <span>

class QKeyEvent;

// The keys of the text area in one table: each row a key (a standard key, with all its bindings,
// or one combination), the command it runs, and whether the text area takes it before the
// window's shortcuts. A key press runs the first row that matches it, in the order in which
// QWidgetTextControl tries them; the ShortcutOverride answer and the context menu's shortcuts
// come from the same rows.
namespace KeyMap {

using Pos = TextBuffer::Pos;
using Move = CursorMoves::Move;
using MoveMode = TextCursor::MoveMode;

enum class Command {
    Move, // the row's move
    PageUp,
    PageDown,
    SelectAll,
    Copy,
    Undo,
    Redo,
    Cut,
    Paste,
    DeletePreviousChar,
    InsertLineBreak,
    DeleteChar,
    DeleteEndOfWord,
    DeleteStartOfWord,
    DeleteEndOfLine,
    ToggleOverwrite,
    Type, // the key's text: matches any key that types (see types())
};

// Whether the text area takes a key before the window's shortcuts, as QInputControl tells it.
enum class Taken {
    No,
    Yes,
    // Only with no modifier, Shift or a keypad key, and only the editing keys among those
    // (Return, Enter, Delete, Home, End, Backspace, the arrows, Tab, and the keys that type).
    WhenPlain,
};

// Where a select-line key goes at the first or the last line: to the text's start or end.
enum class Edge { Stays, ToEnd };

struct Row
{
    QKeySequence::StandardKey standard = QKeySequence::UnknownKey;
    QKeyCombination combination; // when standard is UnknownKey
    Command command;
    Taken taken;
    Move move = Move::Start; // for Command::Move
    MoveMode mode = MoveMode::MoveAnchor; // for Command::Move and the page keys
    Edge edge = Edge::Stays;
};

// The rows, in the order they are tried.
std::span<const Row> rows();

// The first row that event matches, or nothing.
const Row *find(const QKeyEvent &event);
// Whether the text area takes event before the window's shortcuts.
bool takenBeforeShortcuts(const QKeyEvent &event);
// A key that types its text, as QInputControl accepts it for a text edit.
bool types(const QKeyEvent &event);
// The move of a move row with the cursor on line of lineCount lines.
Move moveFor(const Row &row, Pos line, Pos lineCount);
// The key that the context menu shows for a command: the first of its keys that the window's
// menu does not take, or an empty sequence.
QKeySequence shortcutFor(Command command);

// The keys of the window's File menu. The menu and the text area both read them here: the text
// area lets them pass to the menu in place of handling them (Ctrl+X runs Exit and does not cut).
namespace MenuKeys {
inline constexpr QKeyCombination New {Qt::ControlModifier, Qt::Key_N};
inline constexpr QKeyCombination SaveEncrypted {Qt::ControlModifier, Qt::Key_S};
inline constexpr QKeyCombination OpenEncrypted {Qt::ControlModifier, Qt::Key_O};
inline constexpr QKeyCombination Exit {Qt::ControlModifier, Qt::Key_X};
inline constexpr QKeyCombination All[] = {New, SaveEncrypted, OpenEncrypted, Exit};
bool contains(const QKeySequence &sequence);
} // namespace MenuKeys

} // namespace KeyMap
