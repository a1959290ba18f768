#pragma once

#include "text/textdocument.h"
#include "ui/textarea/cursormoves.h"
#include "ui/textarea/editcommands.h"
#include "ui/textarea/linelayouts.h"
#include "ui/textarea/mouseselection.h"
#include "ui/textarea/textareamodel.h"
#include "ui/textarea/textview.h"

#include <QRect>
#include <QString>

#include <functional>

class QAbstractScrollArea;

// The core of the text area, which is not a widget: it owns the document, the model that the
// rooms share, the line layouts, the cursor moves, the edit commands and the view, and it is
// the one way the rooms (keys, mouse, clipboard, input method, accessibility) change the cursor
// and the text. It tells the scroll area it serves of each change: assistive technologies, the
// input method and the repaints hear of it here.
class TextCore
{
public:
    using Pos = TextBuffer::Pos;
    using Move = CursorMoves::Move;
    using MoveMode = TextCursor::MoveMode;

    // Why the cursor changed, which decides what follows the change.
    enum class Why {
        Placed, // put somewhere where the view is (a click, an undo that leaves no cursor)
        Shown, // put somewhere and scrolled into view (a key, a command)
        Selecting, // a selection in the making (a drag): told even when it stays the same
        SelectingShown, // the same, scrolled into view (Shift with a move key)
    };
    // Whether the edits of one run form one undo step whatever they are.
    enum class Step { AsCommands, One };

    explicit TextCore(QAbstractScrollArea &area);
    ~TextCore();
    TextCore(const TextCore &) = delete;
    TextCore &operator=(const TextCore &) = delete;

    // The text.
    const TextDocument &document() const { return m_document; }
    const TextBuffer &buffer() const { return m_document.buffer(); }
    Pos length() const { return m_document.size(); }
    Pos lineOf(Pos pos) const { return buffer().lineOf(pos); }
    QString text(Pos pos, Pos count) const;
    // The text of [from, to) as the clipboard gets it, each CR LF as LF: one pass over the
    // store's pieces.
    QString clipboardText(Pos from, Pos to) const;

    // The rooms.
    const TextAreaModel &model() const { return m_model; }
    TextView &view() { return m_view; }
    const TextView &view() const { return m_view; }
    const CursorMoves &moves() const { return m_moves; }
    LineLayouts &layouts() { return m_layouts; }
    // What a double or triple click selected; an edit forgets it.
    MouseSelection &clickSelection() { return m_clickSelection; }

    // The cursor. Every change goes through setCursor(), move(), moveLines() or edit(), which
    // repaint what changed and tell assistive technologies and the input method.
    const TextCursor &cursor() const { return m_model.cursor; }
    Pos position() const { return m_model.cursor.position; }
    Pos anchor() const { return m_model.cursor.anchor; }
    bool hasSelection() const { return m_model.cursor.hasSelection(); }
    Pos selectionStart() const { return m_model.cursor.selectionStart(); }
    Pos selectionEnd() const { return m_model.cursor.selectionEnd(); }
    // The x that Up and Down keep is taken afresh after it.
    void setCursor(Pos position, Pos anchor, Why why);
    // A move as a key makes it; it keeps the x as the move leaves it.
    void move(Move move, MoveMode mode, Why why);
    // Page Up and Page Down: the view scrolls a page, and the cursor with it when moveCursor.
    void page(bool down, MoveMode mode, bool moveCursor = true);
    void ensureCursorVisible();
    QRect cursorRect(Pos position) const;

    // Runs change on the edit commands inside one edit of the view, then tells of the cursor.
    // False when memory ran out: the text and the cursor are as the commands left them (see
    // EditCommands), and the view may lag behind.
    bool edit(const std::function<void(EditCommands &)> &change, Why why = Why::Shown,
              Step step = Step::AsCommands);
    // Undo and redo, with the cursor where the step leaves it.
    void undo();
    void redo();
    // Makes text the whole text, as one step of the undo history that keeps the old text with
    // its final line end; finalLineEnd goes with the new one. The cursor goes to the start. On
    // std::bad_alloc the text stays as it was and the exception passes on.
    void adopt(TextBuffer &&text, std::string finalLineEnd);
    // The same with size bytes of the code page that read(offset, out, n) writes into the new
    // store a piece at a time (see TextDocument::replaceAllBytes()); it may throw what read
    // throws, with the text as it was.
    void replaceAllBytes(Pos size, const std::function<void(Pos offset, char *out, Pos n)> &read);
    // Marks the text as secret or as an ordinary one (TextDocument::isSecret()).
    void setSecret(bool secret) { m_document.setSecret(secret); }
    // Drops the undo history, to make room.
    void dropHistory() { m_document.clearHistory(); }
    // Called before every change of the text, for what must be taken from the text as it was.
    void setBeforeChange(std::function<void()> hook) { m_beforeChange = std::move(hook); }

    // What the model shows beside the text.
    void commitPreedit();
    Preedit &preedit() { return m_model.preedit; }
    void setOverwrite(bool overwrite);
    void setDropPosition(Pos position);
    void setFocused(bool focused) { m_model.hasFocus = focused; }
    void setCaretOn(bool on) { m_model.cursorOn = on; }
    void repaintCursor();

private:
    // Hears of the document's changes.
    class DocumentHooks : public TextDocument::Observer
    {
    public:
        explicit DocumentHooks(TextCore &core)
            : m_core(core)
        {
        }
        void textAboutToChange(Pos pos, Pos removed) override;
        void textChanged(Pos pos, Pos removed, Pos added) override;
        void textReplaced() override;

    private:
        TextCore &m_core;
    };

    // Following the document. None of them throws: the document has changed already.
    void documentAboutToChange(Pos pos, Pos removed) noexcept;
    void documentChanged(Pos pos, Pos removed, Pos added) noexcept;
    void documentReplaced() noexcept;
    void tellAccessibleEdit(Pos pos, Pos removed, Pos added);
    // Before a step that may replace the whole text: what assistive technologies hear removed.
    void keepReplacedText() noexcept;
    // Runs replace, which makes another text the whole text, with the steps around it: the
    // pre-edit committed, the old text kept for assistive technologies, the cursor to the start.
    void replaceText(const std::function<void(const TextDocument::Cursor &before)> &replace);
    void beforeChange() noexcept;

    // What follows a change of the cursor from old: the view, the input method, assistive
    // technologies.
    void cursorChanged(const TextCursor &old, Why why);
    void stepHistory(std::optional<TextDocument::Cursor> (TextDocument::*step)());

    QAbstractScrollArea &m_area;
    TextDocument m_document;
    DocumentHooks m_hooks {*this};
    mutable LineLayouts m_layouts;
    TextAreaModel m_model;
    CursorMoves m_moves;
    EditCommands m_edits;
    TextView m_view;
    MouseSelection m_clickSelection;
    std::function<void()> m_beforeChange;

    // Page Up and Page Down keep the cursor's height in the view while they repeat.
    qreal m_pageY = 0;
    bool m_pageYValid = false;

    // Assistive technologies hear of each edit with its removed text, taken before it goes.
    QString m_editRemovedText;
    QString m_replacedText;
    Pos m_lastSelectionPosition = 0;
    Pos m_lastSelectionAnchor = 0;
};
