#pragma once

class QKeyEvent;

// Which keys the text area takes as edits, as QInputControl and QWidgetTextControl tell them.
namespace EditKeys {

// A key that a text edit takes before any shortcut of the window.
bool takenBeforeShortcuts(const QKeyEvent &event);
// A key that types its text.
bool types(const QKeyEvent &event);
bool isRedo(const QKeyEvent &event);

} // namespace EditKeys
