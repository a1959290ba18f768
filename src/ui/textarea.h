#pragma once

#include <QKeySequence>
#include <QList>
#include <QPlainTextEdit>

#include <functional>

// The text area Text1: the document. Both scroll bars always shown and no line wrap, so long
// lines scroll sideways; the toolkit's own font and colours.
class TextArea : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TextArea(QWidget *parent);

    // Keys that belong to the menu: the text area lets them pass to the menu's shortcuts in place
    // of handling them itself (Ctrl+X, for one, runs Exit and does not cut).
    void setMenuShortcuts(QList<QKeySequence> keys);

    // Replaces the whole text as setPlainText() does (undo history cleared, cursor at the start,
    // not modified), taking the characters piece by piece from nextPiece until it gives an empty
    // piece. Besides the document's own storage only one piece is held at a time, where
    // setPlainText() would hold the whole text twice while it loads.
    void replaceText(const std::function<QString()> &nextPiece);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool isMenuShortcut(const QKeyEvent &event) const;

    QList<QKeySequence> m_menuShortcuts;
};
