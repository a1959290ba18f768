#pragma once

#include "application.h"

#include <QString>

#include <optional>

// The modal dialog services through which the file commands talk to the user. Each call blocks
// until the user answers.

// The file dialog control. A command sets Filter and FilterIndex, calls ShowSave or ShowOpen,
// then reads FileName: the chosen path, or an empty text when no file was chosen.
class CommonDialog
{
public:
    virtual ~CommonDialog() = default;

    // Entries of label and pattern separated by '|', numbered from 1.
    QString Filter;
    // The entry shown first, counted from 1.
    int FilterIndex = 0;

    // The path chosen in the last dialog; empty when it was cancelled.
    QString FileName() const { return m_fileName; }

    virtual void ShowSave() = 0;
    virtual void ShowOpen() = 0;

protected:
    QString m_fileName;
};

// Message box styles: a button set plus an icon, as the old platform's flags; the ones in use.
namespace MsgStyle {
inline constexpr int Ok = 0;
inline constexpr int YesNoCancel = 3;
inline constexpr int YesNo = 4;
inline constexpr int Question = 32;
inline constexpr int Information = 64;
// The second button (No in a Yes and No box) is the default, which Enter presses.
inline constexpr int DefaultButton2 = 256;
} // namespace MsgStyle

// Message box answers that callers test; every other answer counts as neither.
namespace MsgAnswer {
inline constexpr int Yes = 6;
inline constexpr int No = 7;
} // namespace MsgAnswer

class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Shows text with the buttons and icon of style and returns the answer: MsgAnswer::Yes,
    // MsgAnswer::No, or any other number for OK, and for Cancel, Esc or the close box where the
    // box has OK or Cancel. A Yes and No box is answered Yes or No only: Esc and the close box
    // leave it open. Without a title the box shows ApplicationTitle.
    virtual int MsgBox(const QString &text, int style,
                       const std::optional<QString> &title = std::nullopt)
            = 0;

    // Shows prompt with a one-line entry whose characters are hidden, OK and Cancel, under the
    // application title. Gives the typed text (possibly empty) on OK, nothing on Cancel.
    virtual std::optional<QString> InputBox(const QString &prompt) = 0;
};
