#include "textarea.h"

#include <QKeyEvent>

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
