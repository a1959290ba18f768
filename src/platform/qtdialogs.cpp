#include "qtdialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <mutex>

// ---- Giving the keyboard back ----

namespace {

// Gives the keyboard back to the window that a dialog was shown over, once the dialog is gone
// and no other modal dialog is left. Window managers do not always do it themselves: a dialog
// that closes right after a box of its own (the file dialog's question before replacing a
// file) can leave the keyboard with a window that no longer exists. Made before the dialog, so
// that it acts after the dialog's window has been destroyed.
class KeyboardReturn
{
public:
    explicit KeyboardReturn(QWidget *parent)
        : m_window(parent ? parent->window() : nullptr)
    {
    }
    KeyboardReturn(const KeyboardReturn &) = delete;
    KeyboardReturn &operator=(const KeyboardReturn &) = delete;

    ~KeyboardReturn()
    {
        if (m_window && m_window->isVisible() && !QApplication::activeModalWidget())
            m_window->activateWindow();
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

// ---- File dialog ----

namespace {

// Qt's file dialog writes its history, last folder and view to the user's QtProject.conf when it
// is destroyed, and reads them back when it is made. The program keeps nothing on disk, so the
// user's settings are looked for under /dev/null, where no folder and so no file can ever be
// made: the dialog's write fails and leaves nothing behind. This must come before any settings
// object of that scope is made; nothing else in the program uses settings.
void keepNoDialogState()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QString nowhere = QStringLiteral("/dev/null");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
    });
}

// The columns of the dialog's detailed list. Qt sizes Size, Type and Date for short samples
// ("128.88 GB", "mp3Folder", a short US date), which cuts sizes such as "975 bytes", type names
// such as "plain text document" and dates in a longer local form. Here those three follow their
// contents and the names take the room that is left; the dialog is made wider by what this
// locale's sizes, types and dates need beyond Qt's samples, so that the names keep theirs.
void fitColumns(QFileDialog &dialog)
{
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view || view->header()->count() < 4)
        return;
    QHeaderView *header = view->header();
    const QFontMetrics metrics(view->font());
    const QLocale locale = QLocale::system();
    const QDateTime wideDate(QDate(2028, 12, 28), QTime(20, 58, 58));
    const QStringList samples[] = {
            {locale.formattedDataSize(888), locale.formattedDataSize(888 * 1024 + 900)},
            {QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment()},
            {locale.toString(wideDate, QLocale::ShortFormat)},
    };
    // The room that an item takes beside its text: the focus frame's margins on both sides.
    const int padding
            = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    int grow = 0;
    for (int column = 1; column <= 3; ++column) {
        int wanted = header->sectionSizeHint(column);
        for (const QString &sample : samples[column - 1])
            wanted = std::max(wanted, metrics.horizontalAdvance(sample) + padding);
        grow += std::max(0, wanted - header->sectionSize(column));
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    dialog.resize(dialog.width() + grow, dialog.height());
}

// Where a dialog of outer length `dialog` starts on one axis over a window's frame: centred on
// the window where it is no longer than the window, else at the window's own edge, so that it
// covers the window rather than reach out on both sides; then moved back onto the screen.
int startOver(int windowStart, int windowLength, int dialog, int screenStart, int screenLength)
{
    int start = dialog <= windowLength ? windowStart + (windowLength - dialog) / 2 : windowStart;
    start = std::min(start, screenStart + screenLength - dialog);
    return std::max(start, screenStart);
}

// Places the dialog over the window that it is shown for. Left to itself the dialog centres on
// the window, and one larger than the window then lands at the screen's corner when the window
// sits near it, as it does at start.
void placeOver(QWidget &dialog, const QWidget *parent)
{
    if (!parent || !parent->window()->isVisible())
        return;
    const QWidget *window = parent->window();
    const QWindow *handle = window->windowHandle();
    // The window system's own frame of the window, which the widget's copy may lag behind.
    const QRect frame = handle ? handle->frameGeometry() : window->frameGeometry();
    // The dialog has no frame before it shows; the window manager gives it one like the
    // window's.
    const QSize outer = dialog.size() + frame.size() - window->size();
    const QRect room = window->screen()->availableGeometry();
    dialog.move(startOver(frame.x(), frame.width(), outer.width(), room.x(), room.width()),
                startOver(frame.y(), frame.height(), outer.height(), room.y(), room.height()));
}

} // namespace

QtCommonDialog::QtCommonDialog(QWidget *parent)
    : m_parent(parent)
{
    keepNoDialogState();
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
    const KeyboardReturn keyboard(m_parent);
    QFileDialog dialog(m_parent);
    // Qt's own dialog: a native one (the desktop's portal or toolkit) keeps lists of recent
    // files of its own, which the program cannot keep from the disk.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    const QStringList filters = nameFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const bool inRange = FilterIndex >= 1 && FilterIndex <= filters.size();
        dialog.selectNameFilter(filters[inRange ? FilterIndex - 1 : 0]);
    }
    // Within one run each dialog starts in the folder of the file chosen last, whether it was
    // clicked or typed as a path to another folder.
    if (!m_folder.isEmpty())
        dialog.setDirectory(m_folder);
    fitColumns(dialog);
    placeOver(dialog, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_fileName = dialog.selectedFiles().value(0);
    if (!m_fileName.isEmpty())
        m_folder = QFileInfo(m_fileName).absolutePath();
}

// ---- Message box ----

namespace {

// Answers that callers do not test, numbered as the old platform numbers them.
constexpr int OkAnswer = 1;
constexpr int CancelAnswer = 2;

QMessageBox::StandardButtons buttonsOf(int style)
{
    switch (style & 0x0F) {
    case MsgStyle::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MsgStyle::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconOf(int style)
{
    switch (style & 0xF0) {
    case MsgStyle::Question:
        return QMessageBox::Question;
    case MsgStyle::Information:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int answerOf(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Yes:
        return MsgAnswer::Yes;
    case QMessageBox::No:
        return MsgAnswer::No;
    case QMessageBox::Ok:
        return OkAnswer;
    default:
        return CancelAnswer; // Cancel, the Esc key or the close box
    }
}

// A plain key that types a character (Shift aside), such as the letter of a button's access
// key without Alt.
bool typesACharacter(const QKeyEvent *event)
{
    if (event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    return !text.isEmpty() && text.front().isPrint() && !text.front().isSpace();
}

// A message box that a Yes and No question without Cancel lets only its buttons answer. Qt
// would let Esc and the close box answer No there; a question that backing out answers could
// start the plain save of a private text.
//
// Qt also lets a plain letter answer a box: the letter of a button's access key, without Alt.
// In a question whose default is Yes (the closing prompt's), that answers nothing: a word typed
// on after Ctrl+X (pressed to cut) would answer "Do you want to save your document?" with its
// first letter, and an "n" would start the plain save of a private text. The buttons still
// answer a click, Alt and their access key, Enter for the default, and Space on the button that
// Tab or an arrow key moved to.
class MessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((answersOnly() && event->matches(QKeySequence::Cancel))
            || (lettersAnswerNothing() && typesACharacter(event))) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent *event) override
    {
        if (answersOnly())
            event->ignore();
        else
            QMessageBox::closeEvent(event);
    }

    void reject() override
    {
        if (!answersOnly())
            QMessageBox::reject();
    }

private:
    bool answersOnly() const
    {
        return button(QMessageBox::Yes) && button(QMessageBox::No) && !button(QMessageBox::Cancel);
    }

    bool lettersAnswerNothing() const
    {
        const QAbstractButton *yes = button(QMessageBox::Yes);
        return yes && defaultButton() && defaultButton() == yes;
    }
};

// The title a box shows. Without one it is the application title; an empty one becomes a lone
// space, because the platform replaces an empty caption with the application's name.
QString shownTitle(const std::optional<QString> &title)
{
    if (!title)
        return ApplicationTitle;
    return title->isEmpty() ? QStringLiteral(" ") : *title;
}

// The room that a title bar leaves for its caption is the window's width less its buttons (icon,
// minimise, close) and frame: about this many pixels at 96 DPI.
constexpr int TitleBarAllowance = 120;

// The least width of a box with title, in the fonts and at the resolution of box.
int minimumBoxWidth(const QString &title, const QWidget &box)
{
    // The window manager's caption font is not known; the toolkit's caption font and the box's
    // own font stand in for it, whichever is wider.
    const QFontMetrics captionFont(QApplication::font("QMdiSubWindowTitleBar"));
    const QFontMetrics boxFont(box.font());
    const int titleWidth
            = std::max(captionFont.horizontalAdvance(title), boxFont.horizontalAdvance(title));
    return titleWidth + TitleBarAllowance * box.logicalDpiX() / 96;
}

} // namespace

QtDialogs::QtDialogs(QWidget *parent)
    : m_parent(parent)
{
}

int QtDialogs::MsgBox(const QString &text, int style, const std::optional<QString> &title)
{
    const KeyboardReturn keyboard(m_parent);
    MessageBox box(iconOf(style), shownTitle(title), text, buttonsOf(style), m_parent);
    box.setTextFormat(Qt::PlainText);
    if (box.button(QMessageBox::Yes))
        box.setDefaultButton((style & MsgStyle::DefaultButton2) ? QMessageBox::No
                                                                : QMessageBox::Yes);
    // The box sizes itself to its text, which can leave the caption too narrow for its title
    // beside the title bar's buttons; the button row is made wide enough for both.
    if (auto *buttons = box.findChild<QDialogButtonBox *>()) {
        const QMargins margins = box.layout()->contentsMargins();
        buttons->setMinimumWidth(minimumBoxWidth(box.windowTitle(), box) - margins.left()
                                 - margins.right());
    }
    box.exec();
    return answerOf(box.standardButton(box.clickedButton()));
}

// ---- Input box ----

std::optional<QString> QtDialogs::InputBox(const QString &prompt)
{
    const KeyboardReturn keyboard(m_parent);
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(ApplicationTitle);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(QLineEdit::Password);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}
