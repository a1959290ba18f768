#include "textarea.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QTextCursor>
#include <QTextDocument>

TextArea::TextArea(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void TextArea::setMenuShortcuts(QList<QKeySequence> keys)
{
    m_menuShortcuts = std::move(keys);
}

void TextArea::replaceText(const std::function<QString()> &nextPiece)
{
    QTextDocument *doc = document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false); // drops the history; the load itself is not undoable
    doc->clear();
    QTextCursor cursor(doc);
    // One edit block: the layout and the signals see a single change at its end. A piece that
    // cannot be made (out of memory) still closes the block and gives back the undo setting,
    // so the caller can empty the text area cleanly.
    const auto finish = [&] {
        cursor.endEditBlock();
        doc->setUndoRedoEnabled(undo);
    };
    cursor.beginEditBlock();
    try {
        for (QString piece = nextPiece(); !piece.isEmpty(); piece = nextPiece())
            cursor.insertText(piece);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    doc->setModified(false);
    setTextCursor(QTextCursor(doc));
}

bool TextArea::isMenuShortcut(const QKeyEvent &event) const
{
    return m_menuShortcuts.contains(QKeySequence(event.keyCombination()));
}

bool TextArea::event(QEvent *event)
{
    // An ignored override hands the key to the shortcut map, so the menu item runs.
    if (event->type() == QEvent::ShortcutOverride
        && isMenuShortcut(*static_cast<QKeyEvent *>(event))) {
        event->ignore();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void TextArea::keyPressEvent(QKeyEvent *event)
{
    // A menu key that reaches the text area all the same is never taken as an edit.
    if (isMenuShortcut(*event)) {
        event->ignore();
        return;
    }
    // Shift+Enter would insert a line separator, which stands for a lone LF in the document;
    // every Enter starts a new paragraph (a CR LF line break) instead.
    if (event->matches(QKeySequence::InsertLineSeparator)) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                        event->isAutoRepeat(), ushort(event->count()));
        QPlainTextEdit::keyPressEvent(&enter);
        event->setAccepted(enter.isAccepted());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TextArea::resizeEvent(QResizeEvent *event)
{
    // Without wrapping a new width changes no line, yet the base class lays out every
    // paragraph again when the width changes, building a layout object for each one: on a
    // document of a million lines that is most of a second and some 340 bytes a line. It is
    // told that only the height changed; it still fits the scroll bars to the new size.
    if (lineWrapMode() == NoWrap && event->oldSize().width() != event->size().width()) {
        QResizeEvent heightOnly(event->size(),
                                QSize(event->size().width(), event->oldSize().height()));
        QPlainTextEdit::resizeEvent(&heightOnly);
        return;
    }
    QPlainTextEdit::resizeEvent(event);
}
