/*
 * Decides what a key press means to a text edit, from the event alone: no state is kept, so the
 * functions can be called in any order. takenBeforeShortcuts settles plain modifiers by key code
 * and compares other presses with the platform's standard bindings, leaving redo to isRedo as its
 * last test. types looks at the text that the press carries and not at its key code.
 */
#include "ui/textarea/editkeys.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace EditKeys {

// The text that a key press types, as QInputControl accepts it for a text edit.
bool types(const QKeyEvent &event)
{
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    // The first UTF-16 unit decides for the whole text.
    const QChar c = text.at(0);
    // Tested before the modifiers, so a format character such as U+200D counts as typed even with
    // Ctrl held.
    if (c.category() == QChar::Other_Format)
        return true;
    // Ctrl and Ctrl+Shift type nothing; AltGr (Ctrl+Alt) does.
    if (event.modifiers() == Qt::ControlModifier
        || event.modifiers() == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    // A character beyond U+FFFF comes as two units, neither printable alone: U+1F600 is D83D DE00.
    if (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate())
        return true;
    return c == u'\t';
}

bool isRedo(const QKeyEvent &event)
{
    const QKeyCombination key = event.keyCombination();
    return event.matches(QKeySequence::Redo)
            || key == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z)
            || key == QKeyCombination(Qt::ControlModifier, Qt::Key_Y);
}

// QInputControl's list of the keys that a text edit takes before any shortcut.
bool takenBeforeShortcuts(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier
        || modifiers == Qt::KeypadModifier) {
        // Key codes below Key_Escape stand for characters, so letters, digits and signs pass
        // without a list.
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
            // With plain modifiers this answer is final: F5 never reaches the standard keys below.
            return false;
        }
    }
    for (const QKeySequence::StandardKey key :
         {QKeySequence::Copy, QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo,
          QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
          QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
          QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord,
          QKeySequence::SelectStartOfLine, QKeySequence::SelectEndOfLine,
          QKeySequence::SelectStartOfBlock, QKeySequence::SelectEndOfBlock,
          QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
          QKeySequence::SelectAll}) {
        if (event.matches(key))
            return true;
    }
    return isRedo(event);
}

} // namespace EditKeys
