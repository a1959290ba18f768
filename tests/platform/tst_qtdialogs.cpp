// The message box and the input box, driven through the real Qt dialogs.

#include "modaldriver.h"
#include "platform/qtdialogs.h"

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

using Buttons = QList<QMessageBox::StandardButton>;
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

constexpr int Neither = -1; // any answer but Yes and No

Buttons visibleButtons(QMessageBox *box)
{
    Buttons buttons;
    for (QAbstractButton *button : box->buttons()) {
        if (button->isVisible())
            buttons.append(box->standardButton(button));
    }
    std::sort(buttons.begin(), buttons.end());
    return buttons;
}

QWidget *keyTarget(QWidget *dialog)
{
    return dialog->focusWidget() ? dialog->focusWidget() : dialog;
}

// Answers a box the way a user can: a button by name, the Esc key or the close box.
void answer(QMessageBox *box, const QString &how)
{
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
    else
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
}

} // namespace

class TestQtDialogs : public QObject
{
    Q_OBJECT
private slots:
    void messageBox_data();
    void messageBox();
    void messageBoxShowsTextAsItStands();
    void inputBox_data();
    void inputBox();
};

void TestQtDialogs::messageBox_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("hasTitle");
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");

    const Buttons ok {QMessageBox::Ok};
    const Buttons ync {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    const Buttons yn {QMessageBox::Yes, QMessageBox::No};
    const QString app = QStringLiteral("Veilnote");
    using M = QMessageBox;

    QTest::newRow("0 ok") << 0 << false << ok << M::NoIcon << app << "Ok" << Neither;
    QTest::newRow("0 esc") << 0 << false << ok << M::NoIcon << app << "Esc" << Neither;
    QTest::newRow("35 yes") << 35 << false << ync << M::Question << app << "Yes" << 6;
    QTest::newRow("35 no") << 35 << false << ync << M::Question << app << "No" << 7;
    QTest::newRow("35 cancel") << 35 << false << ync << M::Question << app << "Cancel" << Neither;
    QTest::newRow("35 esc") << 35 << false << ync << M::Question << app << "Esc" << Neither;
    QTest::newRow("35 close") << 35 << false << ync << M::Question << app << "Close" << Neither;
    QTest::newRow("36 yes") << 36 << false << yn << M::Question << app << "Yes" << 6;
    QTest::newRow("36 no") << 36 << false << yn << M::Question << app << "No" << 7;
    QTest::newRow("36 esc") << 36 << false << yn << M::Question << app << "Esc" << Neither;
    QTest::newRow("36 close") << 36 << false << yn << M::Question << app << "Close" << Neither;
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

    QVERIFY(driver.ran());
    QCOMPARE(seenButtons, buttons);
    QCOMPARE(seenIcon, icon);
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
    Qt::TextFormat format = Qt::AutoText;
    ModalDriver<QMessageBox> driver([&](QMessageBox *box) {
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    QtDialogs(nullptr).MsgBox(QStringLiteral("Cannot open <b>x</b>.txt"), 0);
    QVERIFY(driver.ran());
    QCOMPARE(format, Qt::PlainText);
}

void TestQtDialogs::inputBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how");
    QTest::addColumn<std::optional<QString>>("expected");

    const QString none;
    const QString word = QStringLiteral("se cret");
    QTest::newRow("typed, OK") << word << "Ok" << std::optional(word);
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
        seenLabel = dialog->findChild<QLabel *>()->text();
        QLineEdit *edit = dialog->findChild<QLineEdit *>();
        seenEcho = edit->echoMode();
        QTest::keyClicks(edit, typed);
        auto *box = dialog->findChild<QDialogButtonBox *>();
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
    QCOMPARE(got.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*got, *expected);
}

QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
