#pragma once

#include "platform/dialogs.h"

#include <QStringList>

#include <optional>
#include <utility>

// Dialog services that answer from a script, for driving the real main window: the file dialog
// gives the path last put in `next`, the message box records its texts and answers OK, and the
// input box gives `password`.
class ScriptedFileDialog : public CommonDialog
{
public:
    QString next;
    void ShowSave() override { m_fileName = next; }
    void ShowOpen() override { m_fileName = next; }
};

class ScriptedDialogs : public Dialogs
{
public:
    explicit ScriptedDialogs(QString password)
        : password(std::move(password))
    {
    }

    QString password;
    QStringList messages;

    int MsgBox(const QString &text, int, const std::optional<QString> &) override
    {
        messages << text;
        return 1; // OK
    }
    std::optional<QString> InputBox(const QString &) override { return password; }
};
