#pragma once

#include "dialogs.h"

#include <QFileDialog>
#include <QStringList>

class QWidget;

// The file dialog control on Qt's own QFileDialog. Each Show call opens a fresh modal dialog
// placed over the parent's window, with the current Filter and FilterIndex and no title or
// extension of its own; it starts in the folder of the file chosen last in this run, and its
// Size, Type and Date columns are as wide as their contents. Nothing of the dialogs is kept on
// disk: making the first control points the user's Qt settings at a place where they cannot be
// written. Once the last modal dialog has closed, the parent's window is activated again, so
// that the keyboard comes back to it whatever the window manager does.
class QtCommonDialog : public CommonDialog
{
public:
    explicit QtCommonDialog(QWidget *parent);

    void ShowSave() override;
    void ShowOpen() override;

    // The Filter text as QFileDialog name filters, one for each entry, in order. Each entry's
    // label is kept as it stands and its patterns follow in parentheses, where "*.*" becomes
    // "*" so that names without a dot are listed too.
    static QStringList nameFilters(const QString &filter);

private:
    void show(QFileDialog::AcceptMode mode);

    QWidget *m_parent;
    QString m_folder; // of the file chosen last, for the next dialog
};

// Message and input boxes on QMessageBox and QInputDialog. A Yes and No box without Cancel
// (style 4) is answered only by its buttons (or their keys, Alt+Y and Alt+N, and Enter for the
// default Yes): Esc and the close box leave it open. In a box whose default is Yes (styles 3
// and 4), a plain letter answers nothing; Alt and the letter, Enter, and Tab or the arrow keys
// then Space still do. A message box is at least wide enough to show its title in full beside
// the title bar's buttons. When the last modal dialog has closed, the parent's window is
// activated again.
class QtDialogs : public Dialogs
{
public:
    explicit QtDialogs(QWidget *parent);

    int MsgBox(const QString &text, int style,
               const std::optional<QString> &title = std::nullopt) override;
    std::optional<QString> InputBox(const QString &prompt) override;

private:
    QWidget *m_parent;
};
