#pragma once

#include "ui/textarea/linelayouts.h"
#include "platform/bytesource.h"
#include "platform/codepage.h"
#include "text/textdocument.h"
#include "ui/textarea/cursormoves.h"
#include "ui/textarea/editcommands.h"
#include "ui/textarea/mouseselection.h"
#include "ui/textarea/textareamodel.h"
#include "ui/textarea/textmouse.h"
#include "ui/textarea/textview.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QKeySequence>
#include <QList>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
// The widget wires its rooms (textarea/): CursorMoves (cursor movement and the key table),
// EditCommands (edits as undo steps), TextView (layout cache, painting, scrolling, hit
// testing), MouseSelection (what a double or triple click selected), InputMethod (the text an
// input method sees, the pre-edit's formats) and TextAccessible. TextAreaModel holds the state
// they share: the cursor, the pre-edit text, the drop caret.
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

    // Keys that belong to the menu: the text area lets them pass to the menu's shortcuts in place
    // of handling them itself (Ctrl+X, for one, runs Exit and does not cut).
    void setMenuShortcuts(QList<QKeySequence> keys);

    // The first character that has no byte in the code page, or nothing.
    std::optional<CodePage::Unencodable> findUnencodable() const;
    // The text as bytes of the code page, in pieces, as Window::readBytes() gives them.
    void readBytes(const std::function<void(std::string_view piece, bool stable)> &take) const;
    // Replaces the whole text by bytes of the code page, as one step of the undo history; the
    // cursor goes to the start. All or nothing: on std::bad_alloc the text stays as it was and
    // the exception passes on.
    void setBytes(std::string_view bytes);
    // The same with the bytes of source, read a piece at a time straight into the new text's
    // store: beside the old text, it needs only the new one. All or nothing as well, on
    // std::bad_alloc or a ByteSource::ReadFailure. The source is read again from its start when
    // a first try runs out of memory and the undo history makes room.
    void setBytes(ByteSource &source);
    // The store of a new text: the bytes of source, read a piece at a time straight into it.
    // Touches no text area, so it may run on any thread; std::bad_alloc and the source's
    // exceptions pass on.
    static TextBuffer buildText(ByteSource &source);
    // Makes text (from buildText()) the whole text, as one step of the undo history that keeps
    // the old text with its final line end; the cursor goes to the start. On std::bad_alloc the
    // text stays as it was.
    void adoptText(TextBuffer &&text, std::string finalLineEnd);
    // Empties the undo history, to make room.
    void dropHistory();
    // Selects the one character at index (both halves of a surrogate pair) and scrolls to it.
    void selectCharacter(qint64 index);

    // The text, for the window and accessibility.
    const TextDocument &document() const { return m_document; }
    Pos length() const { return m_document.size(); }
    Pos lineCount() const { return buffer().lineCount(); }
    QString text() const;
    QString text(qint64 pos, qint64 length) const;

    // The cursor.
    Pos cursorPosition() const { return m_model.cursor.position; }
    Pos anchorPosition() const { return m_model.cursor.anchor; }
    Pos selectionStart() const { return m_model.cursor.selectionStart(); }
    Pos selectionEnd() const { return m_model.cursor.selectionEnd(); }
    bool hasSelection() const { return m_model.cursor.hasSelection(); }
    // The selected text as it is stored (line breaks as they are).
    QString selectedText() const;
    void setCursorPosition(qint64 position, MoveMode mode = MoveMode::MoveAnchor);
    // As if typed or pasted: replaces the selection, line breaks become CR LF; one undo step.
    void insertText(const QString &text);
    // Viewport coordinates.
    QRect cursorRect() const;
    QRect cursorRect(qint64 position) const;
    Pos cursorForPosition(const QPoint &viewportPoint) const;
    void ensureCursorVisible();
    int cursorWidth() const { return m_view.cursorWidth(); }

    bool overwriteMode() const { return m_model.overwrite; }
    void setOverwriteMode(bool overwrite);
    bool isUndoAvailable() const { return m_document.canUndo(); }
    bool isRedoAvailable() const { return m_document.canRedo(); }

    // The context menu with Undo, Redo, Cut, Copy, Paste, Delete and Select All.
    QMenu *createStandardContextMenu();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

public slots:
    void undo();
    void redo();
    // Cut removes the selection only once the clipboard holds its text.
    void cut();
    void copy();
    // A paste over a selection replaces it whole, or when memory runs out leaves the text and
    // the selection as they were.
    void paste();
    void selectAll();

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
    friend class TextAccessible;
    friend class TextMouse;
    using Move = CursorMoves::Move;

    // Hears of the document's changes for the widget.
    class DocumentHooks : public TextDocument::Observer
    {
    public:
        explicit DocumentHooks(TextArea &area)
            : m_area(area)
        {
        }
        void textAboutToChange(Pos pos, Pos removed) override;
        void textChanged(Pos pos, Pos removed, Pos added) override;
        void textReplaced() override;

    private:
        TextArea &m_area;
    };

    const TextBuffer &buffer() const { return m_document.buffer(); }
    Pos lineOf(Pos pos) const { return buffer().lineOf(pos); }
    Pos lineEnd(Pos line) const { return buffer().lineEnd(line); }

    // Following the document. None of them throws: the document has changed already.
    void documentAboutToChange(Pos pos, Pos removed) noexcept;
    void documentChanged(Pos pos, Pos removed, Pos added) noexcept;
    void documentReplaced() noexcept;
    void tellAccessibleEdit(Pos pos, Pos removed, Pos added);

    // Keys.
    bool moveKey(QKeyEvent *event);
    bool editKey(QKeyEvent *event);
    void pageUpDown(bool down, MoveMode mode, bool moveCursor = true);
    bool isMenuShortcut(const QKeyEvent &event) const;

    // Edits, the text as bytes (replaceAllText) and the clipboard.
    void replaceAllText(Pos size, const std::function<void(Pos offset, char *out, Pos n)> &read);
    void deleteSelection();
    void insertFromMimeData(const QMimeData *source);
    bool canInsertFromMimeData(const QMimeData *source) const;
    QMimeData *createMimeDataFromSelection() const;
    QMimeData *promiseSelection() const;
    // The text of [from, to) as the clipboard gets it: each CR LF as LF.
    QString clipboardText(Pos from, Pos to) const;
    bool copyToClipboard();
    bool canPaste() const;
    void setClipboardSelection();
    void stepHistory(std::optional<TextDocument::Cursor> (TextDocument::*step)());

    // Cursor state changes and the events and repaints that go with them.
    void setCursor(Pos position, Pos anchor) { m_model.cursor.set(position, anchor); }
    void setX() { m_model.cursor.x = -1; }
    void cursorChanged(Pos oldPosition, Pos oldAnchor, bool forceSelectionEvent = false);
    void updateCursorBlinking();
    void repaintCursor();
    void updateAlignWidth();

    // The input method.
    void commitPreedit();
    bool isPreediting() const { return m_model.preedit.active(); }
    // The text an input method sees around the cursor, [first, second): the cursor's line, or a
    // stretch of a long one around it. Its positions count from the start of that range.
    std::pair<Pos, Pos> surroundingRange() const;

    QString shortcutHint(QKeySequence::StandardKey key) const;

    TextDocument m_document;
    DocumentHooks m_hooks {*this};
    mutable LineLayouts m_layouts;
    TextAreaModel m_model;
    CursorMoves m_moves;
    EditCommands m_edits;
    TextView m_view;
    QList<QKeySequence> m_menuShortcuts;
    // Short names for the cursor's fields.
    Pos &m_position = m_model.cursor.position;
    Pos &m_anchor = m_model.cursor.anchor;
    qreal &m_x = m_model.cursor.x;

    // Blinking.
    QBasicTimer m_blinkTimer;

    // Page Up and Page Down keep the cursor's height in the view while they repeat.
    qreal m_pageY = 0;
    bool m_pageYValid = false;

    TextMouse m_mouse {*this};

    // Accessibility hears of each edit with its removed text, taken before it goes.
    QString m_editRemovedText;
    quint64 m_editCount = 0;
    Pos m_lastSelectionPosition = 0;
    Pos m_lastSelectionAnchor = 0;
};
