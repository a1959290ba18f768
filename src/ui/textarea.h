#pragma once

#include "linelayouts.h"
#include "platform/bytesource.h"
#include "platform/codepage.h"
#include "text/textdocument.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QKeySequence>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

class QMenu;
class QMimeData;

// The text area Text1: the document, edited as in a QPlainTextEdit. Our own widget over a
// TextDocument (the text in a gap buffer with a line index, and the undo history), so that
// files of any size open at once and every line break of the file stays as it is: CR LF, a lone
// CR and a lone LF each end a line, and each is stored as the characters it is.
//
// Both scroll bars are always shown and lines never wrap; the vertical scroll bar counts lines
// and the horizontal one covers the widest line laid out, as a QPlainTextEdit's does. Only the
// lines in view are laid out (see LineLayouts). Keys, mouse, clipboard, drag and drop, the context
// menu, the input method and undo behave as a QPlainTextEdit's do; Enter and Shift+Enter insert
// CR LF, pasted line breaks of any kind become CR LF, and a copy gives each CR LF as LF. The
// Insert key switches overwriting on and off. Control characters show as small boxes with their
// code.
//
// Positions count UTF-16 units from 0; the cursor never stands inside a CR LF pair or a
// surrogate pair.
class TextArea : public QAbstractScrollArea, private TextDocument::Observer
{
    Q_OBJECT
public:
    using Pos = TextBuffer::Pos;
    enum class MoveMode { MoveAnchor, KeepAnchor };

    explicit TextArea(QWidget *parent = nullptr);
    ~TextArea() override;

    // Keys that belong to the menu: the text area lets them pass to the menu's shortcuts in place
    // of handling them itself (Ctrl+X, for one, runs Exit and does not cut).
    void setMenuShortcuts(QList<QKeySequence> keys);

    // The whole text as bytes of the code page, straight from the buffer: or the first
    // character that has no byte (its index and the character).
    CodePage::Encoded toBytes() const;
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
    // Selects the one character at index (both halves of a surrogate pair) and scrolls to it.
    void selectCharacter(qint64 index);

    // The text, for the window and accessibility.
    const TextDocument &document() const { return m_document; }
    Pos length() const { return m_document.size(); }
    Pos lineCount() const { return buffer().lineCount(); }
    QString text() const;
    QString text(qint64 pos, qint64 length) const;

    // The cursor.
    Pos cursorPosition() const { return m_position; }
    Pos anchorPosition() const { return m_anchor; }
    Pos selectionStart() const { return std::min(m_position, m_anchor); }
    Pos selectionEnd() const { return std::max(m_position, m_anchor); }
    bool hasSelection() const { return m_position != m_anchor; }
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
    int cursorWidth() const;

    bool overwriteMode() const { return m_overwrite; }
    void setOverwriteMode(bool overwrite);
    bool isUndoAvailable() const { return m_document.canUndo(); }
    bool isRedoAvailable() const { return m_document.canRedo(); }

    // The context menu with Undo, Redo, Cut, Copy, Paste, Delete and Select All.
    QMenu *createStandardContextMenu();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

public slots:
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void selectAll();

signals:
    void textChanged();
    void cursorPositionChanged();
    void selectionChanged();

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
    friend class SelectionMimeData;

    // The cursor movements of QTextCursor, on our lines.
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

    const TextBuffer &buffer() const { return m_document.buffer(); }
    Pos lineOf(Pos pos) const { return buffer().lineOf(pos); }
    Pos lineStart(Pos line) const { return buffer().lineStart(line); }
    Pos lineEnd(Pos line) const { return buffer().lineEnd(line); }

    // TextDocument::Observer
    void textAboutToChange(Pos pos, Pos removed) override;
    void textChanged(Pos pos, Pos removed, Pos added) override;
    void textReplaced() override;

    // Cursor steps over the document: within a line as QTextLayout steps, and across a line
    // break in one step.
    Pos nextPosition(Pos pos, QTextLayout::CursorMode mode) const;
    Pos previousPosition(Pos pos, QTextLayout::CursorMode mode) const;
    bool movePosition(Move op, MoveMode mode);
    Pos moveTarget(Move op, MoveMode mode, bool *adjustX) const;
    qreal lineX(Pos pos) const;
    void setX();
    bool moveKey(QKeyEvent *event);
    void pageUpDown(bool down, MoveMode mode, bool moveCursor = true);
    int visibleLinesFromBottom() const;

    // Edits as the keys and the clipboard make them.
    void replaceAllText(Pos size, const std::function<void(Pos offset, char *out, Pos n)> &read);
    void insertPlain(const QString &text);
    void insertLineBreak();
    void deleteChar();
    void deletePreviousChar();
    void removeSelectedText();
    void deleteSelection();
    void insertFromMimeData(const QMimeData *source);
    bool canInsertFromMimeData(const QMimeData *source) const;
    // The text an input method sees around the cursor, [first, second): the cursor's line, or a
    // stretch of a long one around it. Its positions count from the start of that range.
    std::pair<Pos, Pos> surroundingRange() const;
    QMimeData *createMimeDataFromSelection() const;
    // The text of [from, to) as the clipboard gets it: each CR LF as LF.
    QString clipboardText(Pos from, Pos to) const;
    bool canPaste() const;
    void setClipboardSelection();
    void finishEdit(); // after an edit: cursor visible, signals, repaint
    void stepHistory(std::optional<TextDocument::Cursor> (TextDocument::*step)());

    // The view.
    qreal topMargin() const;
    qreal lineTop(Pos line) const;
    int horizontalOffset() const;
    Pos topLine() const;
    void setTopLine(Pos line);
    void updateScrollBars();
    void meetLine(Pos line);
    void findWidest();
    void updateLines(Pos first, Pos last);
    QRectF positionRect(Pos pos) const;
    Pos hitTest(const QPointF &viewportPoint) const;
    void ensureVisible(Pos pos);
    void paintLine(QPainter &painter, Pos line, const QRect &clip);
    // The boxes of the control characters in a piece drawn at origin; selFrom and selTo are
    // layout indices, preeditAt and shift where a pre-edit text sits and its length.
    void drawControls(QPainter &painter, const LineLayouts::Piece &piece, QPointF origin, Pos start,
                      Pos selFrom, Pos selTo, int preeditAt, int shift);

    // Cursor state changes and the signals, events and repaints that go with them.
    void setCursor(Pos position, Pos anchor);
    void cursorChanged(Pos oldPosition, Pos oldAnchor, bool forceSelectionEvent = false);
    void updateCursorBlinking();
    void repaintCursor();

    // The mouse.
    void extendWordwiseSelection(Pos suggested, qreal mouseX);
    void extendLinewiseSelection(Pos suggested);
    void startDrag();
    void commitPreedit();
    bool isPreediting() const { return !m_preedit.isEmpty(); }

    bool isMenuShortcut(const QKeyEvent &event) const;
    bool isEditShortcut(const QKeyEvent &event) const;
    QString shortcutHint(QKeySequence::StandardKey key) const;

    TextDocument m_document;
    mutable LineLayouts m_layouts;
    QList<QKeySequence> m_menuShortcuts;

    Pos m_position = 0;
    Pos m_anchor = 0;
    qreal m_x = -1; // the x that Up and Down keep; -1 when it is to be taken afresh
    bool m_overwrite = false;
    // The widest line laid out, as a QPlainTextEdit keeps it: it grows with every wider line
    // met and shrinks when the widest line gets narrower.
    qreal m_widest = 0;
    Pos m_widestLine = -1;
    bool m_scrollBarsPending = false;

    // One edit of the user's (a group of document steps, an undo, a redo): until its end the
    // scroll ranges may grow but not shrink, so that the view stays where the whole edit leaves
    // it; a range cut short halfway (Enter over a selected line break) would move it.
    class EditScope;
    // The same, with the edits forming one undo step.
    class Group;
    int m_editDepth = 0;

    // Blinking.
    QBasicTimer m_blinkTimer;
    bool m_cursorOn = false;
    bool m_hasFocus = false;

    // Page Up and Page Down keep the cursor's height in the view while they repeat.
    qreal m_pageY = 0;
    bool m_pageYValid = false;

    // The mouse: pressed for a selection, a drag that may start, the word or line selected by a
    // double or triple click that a drag extends.
    bool m_mousePressed = false;
    bool m_mightStartDrag = false;
    QPoint m_pressPos;
    Pos m_wordAnchor = -1;
    Pos m_wordPosition = -1;
    Pos m_lineSelStart = -1;
    Pos m_lineSelEnd = -1;
    Pos m_lineSelPosition = -1;
    QBasicTimer m_tripleClickTimer;
    QPointF m_tripleClickPoint;
    QBasicTimer m_autoScrollTimer;
    bool m_inDrag = false;
    QPoint m_autoScrollDragPos;
    Pos m_dropPosition = -1; // where a drop would go, shown as the caret

    // The input method's pre-edit text, shown at m_preeditPos.
    QString m_preedit;
    Pos m_preeditPos = 0;
    int m_preeditCursor = 0;
    bool m_hideCursor = false;
    QList<QTextLayout::FormatRange> m_preeditFormats;

    // The edit in progress, between textAboutToChange and textChanged.
    Pos m_editFirstLine = 0;
    Pos m_editLastLine = 0;
    Pos m_editLineCount = 0;
    QString m_editRemovedText; // for accessibility, when it is active
    quint64 m_editCount = 0;
    Pos m_lastSelectionPosition = 0;
    Pos m_lastSelectionAnchor = 0;
};
