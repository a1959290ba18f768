#pragma once

#include <QKeySequence>
#include <QList>
#include <QPlainTextEdit>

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

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool isMenuShortcut(const QKeyEvent &event) const;

    QList<QKeySequence> m_menuShortcuts;
};
