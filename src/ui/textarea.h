#pragma once

#include "platform/bytesource.h"
#include "platform/codepage.h"
#include "text/textdocument.h"
#include "ui/textarea/keymap.h"
#include "ui/textarea/textclipboard.h"
#include "ui/textarea/textcore.h"
#include "ui/textarea/textmouse.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QKeySequence>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QMenu;
class QMimeData;

// The text area Text1: the document, edited as in a QPlainTextEdit. Our own widget over a
// TextDocument (the text and its undo history), so that files of any size open at once and
// every line break of the file stays as it is: CR LF, a lone CR and a lone LF each end a line,
// and each is stored as the characters it is.
//
// Both scroll bars are always shown and lines never wrap; the vertical scroll bar counts lines
// and the horizontal one covers the widest line laid out, as a QPlainTextEdit's does. Keys,
// mouse, clipboard, drag and drop, the context menu, the input method and undo behave as a
// QPlainTextEdit's do; Enter and Shift+Enter insert CR LF, pasted line breaks of any kind become
// CR LF, and a copy gives each CR LF as LF. The Insert key switches overwriting on and off.
// Control characters show as small boxes with their code.
//
// The widget keeps the Qt events and wires its rooms (textarea/) to them. TextCore owns the
// document, the state the rooms share (TextAreaModel: the cursor, the pre-edit text, the drop
// caret), the line layouts, CursorMoves, EditCommands and TextView, and is the one way the rooms
// change the cursor and the text. KeyMap is the table of keys, TextClipboard the clipboards,
// TextMouse the mouse, InputMethod what an input method sees, TextAccessible what assistive
// technologies see.
//
// Positions count UTF-16 units from 0; the cursor never stands inside a CR LF pair or a
// surrogate pair.
class TextArea : public QAbstractScrollArea
{
    Q_OBJECT
public:
    using Pos = TextBuffer::Pos;
    using MoveMode = TextCursor::MoveMode;

    explicit TextArea(QWidget *parent = nullptr);
    ~TextArea() override;

    // A secret text: while set, every copy to the clipboard and to the X11 selection carries the
    // hint that keeps clipboard managers from storing it. The mark goes with the text: a whole
    // new text is an ordinary one, and undo of its replacement brings the old text's mark back.
    void setSecret(bool secret) { m_core.setSecret(secret); }
    bool isSecret() const { return m_core.document().isSecret(); }

    // Busy while a worker thread reads the text for a save or builds a new one for an open: the
    // text takes no edit then (an assistive technology's edits, which come in as no input event
    // does, are refused), so that the worker's reading never meets a change.
    void setBusy(bool busy) { m_busy = busy; }
    bool isBusy() const { return m_busy; }

    // The first character that has no byte in the code page, or nothing.
    std::optional<CodePage::Unencodable> findUnencodable() const;
    // The text as bytes of the code page, in pieces, as Window::readBytes() gives them.
    void readBytes(const std::function<bool(std::string_view piece, bool stable)> &take) const;
    // Replaces the whole text by bytes of the code page, as one step of the undo history; the
    // cursor goes to the start and the final line end is CR LF. All or nothing: on
    // std::bad_alloc the text stays as it was and the exception passes on.
    void setBytes(std::string_view bytes);
    // The same with the bytes of source, read a piece at a time straight into the new text's
    // store: beside the old text, it needs only the new one. All or nothing as well, on
    // std::bad_alloc or a ByteSource::ReadFailure. The source is read again from its start when
    // a first try runs out of memory and the undo history makes room.
    void setBytes(ByteSource &source);

    // Whole-text replacement in two phases, for a text read on a worker thread. buildText()
    // builds the store of a new text from source without touching any widget, on any thread;
    // it throws std::bad_alloc or ByteSource::ReadFailure. adoptText(), on the user-interface
    // thread, makes it the whole text as one step of the undo history, with the cursor at the
    // start; finalLineEnd is the line end that a plain save appends to it. On std::bad_alloc
    // the text stays as it was, and so does text; dropHistory() makes room for a
    // second try.
    static TextBuffer buildText(ByteSource &source);
    void adoptText(TextBuffer &&text, std::string finalLineEnd);
    void dropHistory();
    // The line end that went with the text when it came in: CR LF unless adoptText() said
    // otherwise.
    const std::string &finalLineEnd() const { return m_core.document().finalLineEnd(); }

    // Selects the one character at index (both halves of a surrogate pair) and scrolls to it.
    void selectCharacter(qint64 index);

    // The text, for the window and accessibility.
    const TextDocument &document() const { return m_core.document(); }
    Pos length() const { return m_core.length(); }
    Pos lineCount() const { return m_core.buffer().lineCount(); }
    // The text of [pos, pos + length) as it is stored (line breaks as they are).
    QString text(qint64 pos, qint64 length) const { return m_core.text(pos, length); }

    // The cursor.
    Pos cursorPosition() const { return m_core.position(); }
    Pos anchorPosition() const { return m_core.anchor(); }
    Pos selectionStart() const { return m_core.selectionStart(); }
    Pos selectionEnd() const { return m_core.selectionEnd(); }
    bool hasSelection() const { return m_core.hasSelection(); }
    void setCursorPosition(qint64 position, MoveMode mode = MoveMode::MoveAnchor);
    // As if typed or pasted: replaces the selection, line breaks become CR LF; one undo step.
    // On std::bad_alloc the text stays as it was and the exception passes on.
    void insertText(const QString &text);
    // Viewport coordinates.
    QRect cursorRect() const { return cursorRect(cursorPosition()); }
    QRect cursorRect(qint64 position) const { return m_core.cursorRect(position); }
    Pos cursorForPosition(const QPoint &viewportPoint) const;
    void ensureCursorVisible() { m_core.ensureCursorVisible(); }
    int cursorWidth() const { return m_core.view().cursorWidth(); }

    bool overwriteMode() const { return m_core.model().overwrite; }
    void setOverwriteMode(bool overwrite) { m_core.setOverwrite(overwrite); }
    bool isUndoAvailable() const { return document().canUndo(); }
    bool isRedoAvailable() const { return document().canRedo(); }

    // The context menu with Undo, Redo, Cut, Copy, Paste, Delete and Select All.
    QMenu *createStandardContextMenu();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // The core, for the rooms that the widget's events do not reach (accessibility).
    TextCore &core() { return m_core; }
    const TextCore &core() const { return m_core; }

public slots:
    void undo() { m_core.undo(); }
    void redo() { m_core.redo(); }
    // Cut removes the selection only once the clipboard holds its text.
    void cut();
    void copy() { m_clipboard.copy(); }
    // A paste over a selection replaces it whole, or when memory runs out leaves the text and
    // the selection as they were.
    void paste();
    void selectAll();
    void deleteSelection();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void timerEvent(QTimerEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Runs the command of a key row; false for a key that is none of the text area's.
    bool runKey(const KeyMap::Row &row, QKeyEvent *event);
    bool isMenuShortcut(const QKeyEvent &event) const;
    void pasteKey(QKeyEvent *event);
    void typeKey(QKeyEvent *event);

    void updateCursorBlinking();
    void updateAlignWidth();

    // The text an input method sees around the cursor, [first, second): the cursor's line, or a
    // stretch of a long one around it. Its positions count from the start of that range.
    std::pair<Pos, Pos> surroundingRange() const;

    QString shortcutHint(KeyMap::Command command) const;

    TextCore m_core;
    TextClipboard m_clipboard {m_core};
    TextMouse m_mouse {m_core, m_clipboard, *this};
    QBasicTimer m_blinkTimer;
    bool m_busy = false;
};
