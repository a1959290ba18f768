#include "qtdialogs.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <array>
#include <utility>

// ---- File dialog ----

QtCommonDialog::QtCommonDialog(QWidget *parent, QFileDialog::Options options)
    : m_parent(parent)
    , m_options(options)
{
}

QStringList QtCommonDialog::nameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QRegularExpression(QStringLiteral("[;\\s]+")),
                                                  Qt::SkipEmptyParts);
        for (QString &pattern : patterns) {
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        // The dialog hides the trailing pattern list, so the label shows exactly as given.
        filters.append(parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' '))
                       + QLatin1Char(')'));
    }
    return filters;
}

void QtCommonDialog::ShowSave()
{
    show(QFileDialog::AcceptSave);
}

void QtCommonDialog::ShowOpen()
{
    show(QFileDialog::AcceptOpen);
}

void QtCommonDialog::show(QFileDialog::AcceptMode mode)
{
    m_fileName.clear();
    QFileDialog dialog(m_parent);
    dialog.setOptions(m_options | QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    const QStringList filters = nameFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const bool inRange = FilterIndex >= 1 && FilterIndex <= filters.size();
        dialog.selectNameFilter(filters[inRange ? FilterIndex - 1 : 0]);
    }
    if (dialog.exec() == QDialog::Accepted)
        m_fileName = dialog.selectedFiles().value(0);
}

// ---- Message box ----

namespace {

// Answers of the message box, numbered as the old platform numbers them.
constexpr std::array<std::pair<QMessageBox::StandardButton, int>, 7> Answers = {{
        {QMessageBox::Ok, 1},
        {QMessageBox::Cancel, 2},
        {QMessageBox::Abort, 3},
        {QMessageBox::Retry, 4},
        {QMessageBox::Ignore, 5},
        {QMessageBox::Yes, MsgAnswer::Yes},
        {QMessageBox::No, MsgAnswer::No},
}};
constexpr int CancelAnswer = 2;

QMessageBox::StandardButtons buttonsOf(int style)
{
    switch (style & 0x0F) {
    case 1:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case 2:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MsgStyle::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MsgStyle::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case 5:
        return QMessageBox::Retry | QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconOf(int style)
{
    switch (style & 0xF0) {
    case 16:
        return QMessageBox::Critical;
    case MsgStyle::Question:
        return QMessageBox::Question;
    case 48:
        return QMessageBox::Warning;
    case MsgStyle::Information:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int answerOf(QMessageBox::StandardButton button)
{
    for (const auto &[standard, answer] : Answers) {
        if (standard == button)
            return answer;
    }
    return CancelAnswer;
}

// Qt lets Esc and the close box choose No when a box has Yes and No but no Cancel. An
// invisible Cancel button takes the escape role instead, so that they answer neither.
void guardEscape(QMessageBox &box)
{
    if (box.button(QMessageBox::Cancel) || box.buttons().size() < 2)
        return;
    QPushButton *escape = box.addButton(QMessageBox::Cancel);
    escape->hide();
    box.setEscapeButton(escape);
}

// The title a box shows. Without one it is the application title; an empty one becomes a lone
// space, because the platform replaces an empty caption with the application's name.
QString shownTitle(const std::optional<QString> &title)
{
    if (!title)
        return ApplicationTitle;
    return title->isEmpty() ? QStringLiteral(" ") : *title;
}

} // namespace

QtDialogs::QtDialogs(QWidget *parent)
    : m_parent(parent)
{
}

int QtDialogs::MsgBox(const QString &text, int style, const std::optional<QString> &title)
{
    QMessageBox box(iconOf(style), shownTitle(title), text, buttonsOf(style), m_parent);
    box.setTextFormat(Qt::PlainText);
    guardEscape(box);
    box.exec();
    return answerOf(box.standardButton(box.clickedButton()));
}

// ---- Input box ----

std::optional<QString> QtDialogs::InputBox(const QString &prompt)
{
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(ApplicationTitle);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(QLineEdit::Password);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}
