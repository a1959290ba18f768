#pragma once

#include "dialogs.h"

#include <QFileDialog>
#include <QStringList>

class QWidget;

// The file dialog control on QFileDialog. Each Show call opens a fresh modal dialog over the
// parent with the current Filter and FilterIndex and no title, folder or extension of its own.
class QtCommonDialog : public CommonDialog
{
public:
    // options are added to the dialog's own; QFileDialog::DontUseNativeDialog asks for Qt's
    // widget dialog even where the platform offers a native one.
    explicit QtCommonDialog(QWidget *parent, QFileDialog::Options options = {});

    void ShowSave() override;
    void ShowOpen() override;

    // The Filter text as QFileDialog name filters, one for each entry, in order. Each entry's
    // label is kept as it stands and its patterns follow in parentheses, where "*.*" becomes
    // "*" so that names without a dot are listed too.
    static QStringList nameFilters(const QString &filter);

private:
    void show(QFileDialog::AcceptMode mode);

    QWidget *m_parent;
    QFileDialog::Options m_options;
};

// Message and input boxes on QMessageBox and QInputDialog.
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
