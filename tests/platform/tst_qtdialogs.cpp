// The message box and the input box, driven through the real Qt dialogs.

#include "modaldriver.h"
#include "platform/qtdialogs.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

using Buttons = QList<QMessageBox::StandardButton>;
// The optional string has to be a known metatype before inputBox_data can declare a column of it
// and inputBox can fetch it back.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Stands in the expected column only. messageBox() doesn't compare it with the result but checks
// that the result is neither 6 nor 7, so those rows leave the exact code open.
constexpr int Neither = -1; // any answer but Yes and No

// Reads the buttons as the user sees them: one that belongs to the box but is hidden is left out.
Buttons visibleButtons(QMessageBox *box)
{
    Buttons buttons;
    for (QAbstractButton *button : box->buttons()) {
        if (button->isVisible())
            buttons.append(box->standardButton(button));
    }
    // buttons() comes in no order a test can rely on, so the list is sorted by enum value.
    // Expected lists must stand in the same order: Yes (0x4000), No (0x10000), Cancel (0x400000).
    std::sort(buttons.begin(), buttons.end());
    return buttons;
}

// A real key press goes to the widget with the focus, while QTest sends it to the widget it is
// given. The dialog itself takes the key when no child has had the focus.
QWidget *keyTarget(QWidget *dialog)
{
    return dialog->focusWidget() ? dialog->focusWidget() : dialog;
}

// Moves the keyboard between the buttons with the keys named before " Space" (Tab, Backtab,
// Left, Right), then presses Space on the button that has it.
void moveThenSpace(QMessageBox *box, const QString &how)
{
    // "Tab Tab Space" gives three keys. The last word has no test of its own below: whatever isn't
    // one of the four moving keys is sent as Space.
    const QStringList keys = how.split(QLatin1Char(' '));
    for (const QString &key : keys) {
        const Qt::Key code = key == QLatin1String("Tab") ? Qt::Key_Tab
                : key == QLatin1String("Backtab")        ? Qt::Key_Backtab
                : key == QLatin1String("Left")           ? Qt::Key_Left
                : key == QLatin1String("Right")          ? Qt::Key_Right
                                                         : Qt::Key_Space;
        // The target is looked up again for each key because the key before may have moved the
        // focus. With "Right Left Space" the focus goes from Yes to No and back, and Space presses
        // Yes.
        QTest::keyClick(keyTarget(box), code);
    }
}

// Answers a box the way a user can: a button by name, the Esc key, the close box, or keys that
// move to a button and press it ("Tab Space").
void answer(QMessageBox *box, const QString &how)
{
    // button() returns null for a button the box doesn't have, so a row may only name one that its
    // style shows. A word that matches no branch ends at the last one and clicks Ok.
    if (how == QLatin1String("Esc"))
        QTest::keyClick(keyTarget(box), Qt::Key_Escape);
    else if (how == QLatin1String("Close"))
        box->close();
    else if (how == QLatin1String("Yes"))
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    else if (how == QLatin1String("No"))
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    else if (how == QLatin1String("Cancel"))
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    else if (how == QLatin1String("Alt+Y"))
        QTest::keyClick(keyTarget(box), Qt::Key_Y, Qt::AltModifier);
    else if (how == QLatin1String("Alt+N"))
        QTest::keyClick(keyTarget(box), Qt::Key_N, Qt::AltModifier);
    else if (how == QLatin1String("Enter"))
        QTest::keyClick(keyTarget(box), Qt::Key_Return);
    else if (how.endsWith(QLatin1String(" Space")))
        moveThenSpace(box, how);
    else
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
}

// Tries to back out of a box without answering it.
void backOut(QMessageBox *box, const QString &how)
{
    // The four ways take different paths into the box: a key press, close(), a bare close event
    // and a direct reject(). The last branch takes every other word, "Reject" among them.
    if (how == QLatin1String("Esc")) {
        QTest::keyClick(keyTarget(box), Qt::Key_Escape);
    } else if (how == QLatin1String("Close")) {
        // close() sends the close event itself and hides the box only if the event is accepted.
        box->close();
    } else if (how == QLatin1String("Close event")) {
        // sendEvent delivers at once and doesn't take ownership, so the event can live on the
        // stack.
        QCloseEvent close;
        QApplication::sendEvent(box, &close);
    } else {
        box->reject();
    }
}

} // namespace

// MsgBox and InputBox return only when their dialog has ended, so each test sets up a ModalDriver
// first. Its lambda runs while the dialog is up, copies what it sees into locals and then ends the
// dialog. The checks come after the call, since a failing QVERIFY inside the lambda would leave
// only the lambda. A slot ending in _data fills the table for the slot it is named after, which
// then runs once per row.
class TestQtDialogs : public QObject
{
    Q_OBJECT
private slots:
    void messageBox_data();
    void messageBox();
    void messageBoxShowsTextAsItStands();
    void plainLetters_data();
    void plainLetters();
    void yesNoBoxAnswersOnly_data();
    void yesNoBoxAnswersOnly();
    void messageBoxShowsItsTitle_data();
    void messageBoxShowsItsTitle();
    void inputBox_data();
    void inputBox();
    void keyboardComesBack_data();
    void keyboardComesBack();
};

void TestQtDialogs::messageBox_data()
{
    QTest::addColumn<int>("style");
    // Chooses the call: false leaves the title argument out, and the title column then holds the
    // caption expected by default; true passes the title column on.
    QTest::addColumn<bool>("hasTitle");
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");

    const Buttons ok {QMessageBox::Ok};
    // Kept in ascending enum order, the order visibleButtons returns.
    const Buttons ync {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    const Buttons yn {QMessageBox::Yes, QMessageBox::No};
    const QString app = QStringLiteral("Veilnote");
    using M = QMessageBox;

    QTest::newRow("0 ok") << 0 << false << ok << M::NoIcon << app << "Ok" << Neither;
    QTest::newRow("0 esc") << 0 << false << ok << M::NoIcon << app << "Esc" << Neither;
    // In these rows Yes must return 6 and No 7, whether clicked, reached by Alt and the letter, or
    // pressed with Space.
    QTest::newRow("35 yes") << 35 << false << ync << M::Question << app << "Yes" << 6;
    QTest::newRow("35 no") << 35 << false << ync << M::Question << app << "No" << 7;
    QTest::newRow("35 cancel") << 35 << false << ync << M::Question << app << "Cancel" << Neither;
    QTest::newRow("35 esc") << 35 << false << ync << M::Question << app << "Esc" << Neither;
    QTest::newRow("35 close") << 35 << false << ync << M::Question << app << "Close" << Neither;
    QTest::newRow("35 alt+y") << 35 << false << ync << M::Question << app << "Alt+Y" << 6;
    QTest::newRow("35 alt+n") << 35 << false << ync << M::Question << app << "Alt+N" << 7;
    QTest::newRow("35 enter") << 35 << false << ync << M::Question << app << "Enter" << 6;
    // Yes has the keyboard when the box opens, so one Tab reaches No (7) and a second reaches
    // Cancel.
    QTest::newRow("35 tab space") << 35 << false << ync << M::Question << app << "Tab Space" << 7;
    QTest::newRow("35 tab tab space")
            << 35 << false << ync << M::Question << app << "Tab Tab Space" << Neither;
    QTest::newRow("35 right space")
            << 35 << false << ync << M::Question << app << "Right Space" << 7;
    // Style 36 has no rows for Esc or the close box: they don't end this box, so MsgBox would not
    // return. yesNoBoxAnswersOnly covers them by giving a real answer afterwards.
    QTest::newRow("36 yes") << 36 << false << yn << M::Question << app << "Yes" << 6;
    QTest::newRow("36 no") << 36 << false << yn << M::Question << app << "No" << 7;
    QTest::newRow("36 alt+y") << 36 << false << yn << M::Question << app << "Alt+Y" << 6;
    QTest::newRow("36 alt+n") << 36 << false << yn << M::Question << app << "Alt+N" << 7;
    QTest::newRow("36 enter") << 36 << false << yn << M::Question << app << "Enter" << 6;
    QTest::newRow("36 tab space") << 36 << false << yn << M::Question << app << "Tab Space" << 7;
    QTest::newRow("36 right left space")
            << 36 << false << yn << M::Question << app << "Right Left Space" << 6;
    // An empty title is shown as a blank one: the platform would put the application's name
    // in place of an empty caption.
    QTest::newRow("64 empty title")
            << 64 << true << ok << M::Information << QString() << "Ok" << Neither;
}

void TestQtDialogs::messageBox()
{
    QFETCH(int, style);
    QFETCH(bool, hasTitle);
    QFETCH(Buttons, buttons);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, title);
    QFETCH(QString, how);
    QFETCH(int, expected);

    // The lambda fills these by reference. They are copies, so the checks don't touch the box
    // after MsgBox has returned.
    Buttons seenButtons;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QString seenTitle, seenText;
    ModalDriver<QMessageBox> driver([&](QMessageBox *box) {
        seenButtons = visibleButtons(box);
        seenIcon = box->icon();
        seenTitle = box->windowTitle();
        seenText = box->text();
        answer(box, how);
    });

    QtDialogs dialogs(nullptr);
    const QString text = QStringLiteral("Do you want to save your document?");
    const int got = hasTitle ? dialogs.MsgBox(text, style, title) : dialogs.MsgBox(text, style);

    // Must come first: without a run the icon would still be NoIcon, which is just what the style
    // 0 rows expect.
    QVERIFY(driver.ran());
    QCOMPARE(seenButtons, buttons);
    QCOMPARE(seenIcon, icon);
    // Only the empty title row has a null string here, and it expects a single space as the
    // caption.
    QCOMPARE(seenTitle, title.isNull() ? QStringLiteral(" ") : title);
    QCOMPARE(seenText, text);
    if (expected == Neither)
        QVERIFY2(got != 6 && got != 7, qPrintable(QString::number(got)));
    else
        QCOMPARE(got, expected);
}

// Messages may name files; a name that looks like markup shows as it is.
void TestQtDialogs::messageBoxShowsTextAsItStands()
{
    // Starts at a value the final check rejects, so PlainText can only have been read from the
    // box.
    Qt::TextFormat format = Qt::AutoText;
    ModalDriver<QMessageBox> driver([&](QMessageBox *box) {
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    // The temporary QtDialogs lives to the end of the full expression, and so for as long as the
    // box is up.
    QtDialogs(nullptr).MsgBox(QStringLiteral("Cannot open <b>x</b>.txt"), 0);
    QVERIFY(driver.ran());
    QCOMPARE(format, Qt::PlainText);
}

// The answer given last always differs from what the typed letters would have chosen. If "n"
// answered the encrypt question, the result would be 7, but the Enter that follows must give 6.
void TestQtDialogs::plainLetters_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how"); // the answer given after it
    QTest::addColumn<int>("expected");
    const int save = MsgStyle::YesNoCancel | MsgStyle::Question;
    const int encrypt = MsgStyle::YesNo | MsgStyle::Question;
    QTest::newRow("save question, now, then Enter") << save << "now"
                                                    << "Enter" << 6;
    QTest::newRow("save question, y, then No") << save << "y"
                                               << "No" << 7;
    QTest::newRow("save question, C, then Alt+N") << save << "C"
                                                  << "Alt+N" << 7;
    QTest::newRow("save question, digits and signs, then Alt+Y") << save << "1-n!"
                                                                 << "Alt+Y" << 6;
    QTest::newRow("encrypt question, n, then Enter") << encrypt << "n"
                                                     << "Enter" << 6;
    QTest::newRow("encrypt question, yes, then Tab Space") << encrypt << "yes"
                                                           << "Tab Space" << 7;
}

// In the closing prompt's questions a plain letter answers nothing and the box stays; the
// buttons answer as before.
void TestQtDialogs::plainLetters()
{
    QFETCH(int, style);
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(int, expected);

    bool open = false;
    ModalDriver<QMessageBox> driver([&](QMessageBox *box) {
        QTest::keyClicks(keyTarget(box), typed);
        // An answer by key clicks its button with an animation, which ends a moment later.
        QTest::qWait(200);
        // Read before answer(), which closes the box. The box must be visible and still be the
        // active modal widget.
        open = box->isVisible() && QApplication::activeModalWidget() == box;
        answer(box, how);
    });

    const int got = QtDialogs(nullptr).MsgBox(QStringLiteral("Do you want to save your document?"),
                                              style);
    QVERIFY(driver.ran());
    QVERIFY(open);
    QCOMPARE(got, expected);
}

void TestQtDialogs::yesNoBoxAnswersOnly_data()
{
    QTest::addColumn<QString>("backOut");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("Esc, then Alt+N") << "Esc"
                                     << "Alt+N" << 7;
    QTest::newRow("close box, then Alt+N") << "Close"
                                           << "Alt+N" << 7;
    QTest::newRow("close event, then Alt+Y") << "Close event"
                                             << "Alt+Y" << 6;
    QTest::newRow("reject, then No") << "Reject"
                                     << "No" << 7;
    QTest::newRow("Esc, then Enter") << "Esc"
                                     << "Enter" << 6;
}

// "Do you want to encrypt your document?" has no Cancel: Esc, the close box and a rejection
// leave it open, and only Yes or No answer it.
void TestQtDialogs::yesNoBoxAnswersOnly()
{
    // This local has the same name as the helper and hides it, which is why the lambda calls
    // ::backOut.
    QFETCH(QString, backOut);
    QFETCH(QString, how);
    QFETCH(int, expected);

    bool stayedOpen = false;
    ModalDriver<QMessageBox> driver([&](QMessageBox *box) {
        ::backOut(box, backOut);
        // Lets events still waiting in the queue take effect, so a box that was about to close is
        // seen as closed.
        QCoreApplication::processEvents();
        stayedOpen = box->isVisible() && QApplication::activeModalWidget() == box;
        answer(box, how);
    });

    const int got = QtDialogs(nullptr).MsgBox(
            QStringLiteral("Do you want to encrypt your document?"), 36);
    QVERIFY(driver.ran());
    QVERIFY(stayedOpen);
    QCOMPARE(got, expected);
}

void TestQtDialogs::messageBoxShowsItsTitle_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("10 character max.") << "10 character max.";
    QTest::newRow("Wrong Password.") << "Wrong Password.";
    QTest::newRow("All done!") << "All done!";
}

// A short message still makes the box wide enough for its title beside the title bar's buttons
// and frame (120 pixels at 96 DPI), in the toolkit's caption font and in the box's own.
void TestQtDialogs::messageBoxShowsItsTitle()
{
    QFETCH(QString, text);
    int width = 0;
    int needed = 0;
    ModalDriver<QMessageBox> driver([&](QMessageBox *box) {
        width = box->width();
        // The wider of the two fonts decides. The margin is multiplied before it is divided, to
        // keep fractions of the scale: at 144 DPI it is 120 * 144 / 96 = 180 pixels, where
        // dividing first would give 120.
        for (const QFont &font : {QApplication::font("QMdiSubWindowTitleBar"), box->font()}) {
            needed = std::max(needed,
                              QFontMetrics(font).horizontalAdvance(box->windowTitle())
                                      + 120 * box->logicalDpiX() / 96);
        }
        box->button(QMessageBox::Ok)->click();
    });
    QtDialogs(nullptr).MsgBox(text, 0);
    // Width and needed both start at 0 and would pass the comparison below if the lambda had not
    // run.
    QVERIFY(driver.ran());
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
}

void TestQtDialogs::inputBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how");
    QTest::addColumn<std::optional<QString>>("expected");

    const QString none;
    // The space inside the word checks that the input is returned with its blanks.
    const QString word = QStringLiteral("se cret");
    QTest::newRow("typed, OK") << word << "Ok" << std::optional(word);
    // OK on an empty field must give an optional that holds an empty string. An optional without a
    // value is kept for Cancel and Esc, even after text was typed.
    QTest::newRow("empty, OK") << none << "Ok" << std::optional(QString());
    QTest::newRow("empty, Return") << none << "Return" << std::optional(QString());
    QTest::newRow("typed, Cancel") << word << "Cancel" << std::optional<QString>();
    QTest::newRow("empty, Cancel") << none << "Cancel" << std::optional<QString>();
    QTest::newRow("typed, Esc") << word << "Esc" << std::optional<QString>();
}

void TestQtDialogs::inputBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(std::optional<QString>, expected);

    QString seenTitle, seenLabel;
    QLineEdit::EchoMode seenEcho = QLineEdit::Normal;
    ModalDriver<QInputDialog> driver([&](QInputDialog *dialog) {
        seenTitle = dialog->windowTitle();
        // QInputDialog has no accessors for its label, line edit and button box, so they are found
        // by type, first match.
        seenLabel = dialog->findChild<QLabel *>()->text();
        QLineEdit *edit = dialog->findChild<QLineEdit *>();
        seenEcho = edit->echoMode();
        QTest::keyClicks(edit, typed);
        auto *box = dialog->findChild<QDialogButtonBox *>();
        // Return and Esc are sent to the line edit, where a user's keys would go. The edit doesn't
        // use Esc itself, so it passes up to the dialog.
        if (how == QLatin1String("Ok"))
            QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        else if (how == QLatin1String("Cancel"))
            QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        else if (how == QLatin1String("Return"))
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::keyClick(edit, Qt::Key_Escape);
    });

    const QString prompt = QStringLiteral("Please enter a password.");
    const std::optional<QString> got = QtDialogs(nullptr).InputBox(prompt);

    QVERIFY(driver.ran());
    QCOMPARE(seenTitle, QStringLiteral("Veilnote"));
    QCOMPARE(seenLabel, prompt);
    QCOMPARE(seenEcho, QLineEdit::Password);
    // A mismatch returns from the test here, so got surely holds a value when it is dereferenced
    // below.
    QCOMPARE(got.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*got, *expected);
}

void TestQtDialogs::keyboardComesBack_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("message box") << "message box";
    QTest::newRow("input box") << "input box";
    QTest::newRow("file dialog") << "file dialog";
}

// Once its dialog has closed, the window it was shown over is the active window again, the
// keyboard with the widget that had it.
void TestQtDialogs::keyboardComesBack()
{
    QFETCH(QString, dialog);
    QWidget window;
    auto *edit = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    // A widget gets the keyboard only in an active window, so the test waits for activation before
    // it sets the focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();

    // Typed to the base class QDialog, so one driver serves all three kinds of dialog, and
    // reject() ends each of them.
    ModalDriver<QDialog> driver([](QDialog *shown) { shown->reject(); });
    if (dialog == QLatin1String("message box")) {
        QtDialogs(edit).MsgBox(QStringLiteral("All done!"), MsgStyle::Information);
    } else if (dialog == QLatin1String("input box")) {
        QtDialogs(edit).InputBox(QStringLiteral("Please enter a password."));
    } else {
        QtCommonDialog control(edit);
        control.ShowOpen();
    }
    QVERIFY(driver.ran());
    // The window system hands activation back through events, some time after the call returns, so
    // this check retries while events run. The focus is compared only once the window is active.
    QTRY_COMPARE(QApplication::activeWindow(), &window);
    QCOMPARE(QApplication::focusWidget(), edit);
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
