#pragma once

#include "text/textdocument.h"
#include "ui/textarea/cursormoves.h"

#include <QString>

#include <string>

// What the keys, the clipboard, a drop and the input method do to the text and the cursor,
// each edit one step of the undo history (merged as QTextDocument merges them). The cursor is
// set right after the document changes, before anything else can fail.
//
// insert() may throw std::bad_alloc: the document then stays as it was. Removals do not fail.
class EditCommands
{
public:
    using Pos = TextBuffer::Pos;

    // The edits between construction and destruction form one undo step.
    class Group
    {
    public:
        explicit Group(TextDocument &document);
        ~Group();
        Group(const Group &) = delete;
        Group &operator=(const Group &) = delete;

    private:
        TextDocument &m_document;
    };

    EditCommands(TextDocument &document, TextCursor &cursor, const CursorMoves &moves);

    // A group of the edits that follow, for a run of them that forms one undo step.
    Group group() { return Group(m_document); }
    // The cursor within an edit, as an input method or a drop places it; the x that Up and Down
    // keep is taken afresh.
    void setCursor(Pos position, Pos anchor);
    void forgetX() { m_cursor.x = -1; }

    // As typed: the selection goes first, as a QTextCursor replaces it.
    void insertPlain(const QString &text);
    void insertLineBreak();
    // As pasted or dropped: the text goes in after the selection before the selection goes, so
    // that either both happen or, when the insert runs out of memory, neither does.
    void replaceSelection(const QString &text);
    // A drop that moves the selection to at (a position of the text before the move).
    void moveSelection(Pos at, const QString &text);
    void removeSelectedText();
    void deleteChar();
    void deletePreviousChar();
    // The selection, or from the cursor to where the move takes it.
    void deleteTo(CursorMoves::Move move);
    void deleteToEndOfLine();
    // An input method's commit: replaces [cursor + start, + length) by text.
    void commitInput(const QString &text, Pos start, Pos length);

private:
    const TextBuffer &buffer() const { return m_document.buffer(); }

    TextDocument &m_document;
    TextCursor &m_cursor;
    const CursorMoves &m_moves;
};

// Text as it goes into the document from the keyboard or the clipboard: every line break, CR LF,
// a lone CR or a lone LF, becomes CR LF. One pass into a string of the size counted first.
std::u16string withCrLf(const QString &text);
