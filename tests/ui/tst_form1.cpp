// The real main window under the offscreen platform: its start state, the menus and their
// keys, the layout rule on real resizes, the text round trip and the ways of closing.

#include "memorysource.h"
#include "scripteddialogs.h"
#include "textareareading.h"
#include "ui/aboutpanel.h"
#include "ui/form1.h"
#include "ui/textarea.h"
#include "ui/twips.h"
#include "windowtext.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>

using namespace std::string_literals;

namespace {

// Answers every modal dialog that a command opens with Cancel (Escape), from inside the
// dialog's own event loop, so that commands that are not stubs no longer block a test.
class ModalRefuser
{
public:
    ModalRefuser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible()) {
                ++refused;
                dialog->reject();
            }
        });
        m_timer.start(10);
    }
    int refused = 0;

private:
    QTimer m_timer;
};

QAction *findAction(Form1 &form, const char *name)
{
    return form.findChild<QAction *>(QLatin1String(name));
}

QMenu *fileMenu(Form1 &form)
{
    return form.findChild<QMenu *>(QStringLiteral("File"));
}

// The pixel size of a twips size at the window's DPI.
QSize pixels(const Form1 &form, QSize twips)
{
    return Twips::toPixels(twips, form);
}

// The text area covers the client area, below the menu bar, exactly.
QSize fittedText(const Form1 &form)
{
    return form.centralWidget()->size();
}

} // namespace

class TestForm1 : public QObject
{
    Q_OBJECT
private slots:
    void startState();
    void longLineScrollsSideways();
    void menuStructure();
    void menuShortcutsWinOverTextArea_data();
    void menuShortcutsWinOverTextArea();
    void otherEditingKeysStillWork();
    void enterStartsParagraph_data();
    void enterStartsParagraph();
    void altFOpensFileMenu();
    void altATogglesAboutPanel();
    void layoutRule_data();
    void layoutRule();
    void textRoundTrip_data();
    void textRoundTrip();
    void charactersOutsideCodePage();
    void setCaption();
    void keyboardBackToTextAfterCommand_data();
    void keyboardBackToTextAfterCommand();
    void refusedCloseKeepsWindow();
    void endNowEndsWithoutPrompt();
    void outsideRequestsDuringLongStep();

private:
    // Shows the window and waits until it has the keyboard, as at start.
    static bool showActive(Form1 &form);
};

bool TestForm1::showActive(Form1 &form)
{
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
}

void TestForm1::startState()
{
    Form1 form;
    QVERIFY(showActive(form));

    QCOMPARE(form.windowTitle(), QStringLiteral("Veilnote"));
    QCOMPARE(form.windowState(), Qt::WindowNoState);
    const QList<QSize> iconSizes = form.windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(32, 32)) && iconSizes.contains(QSize(16, 16)));
    QWidget *client = form.centralWidget();
    QCOMPARE(client->size(), pixels(form, {6735, 4215}));
    QCOMPARE(client->mapToGlobal(QPoint(0, 0)), Twips::toPixels(QPoint(1335, 1770), form));

    // Stacking order from the bottom: the text area, then the about panel above it.
    const QList<QWidget *> children = client->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    QCOMPARE(children, (QList<QWidget *> {form.Text1(), form.Picture1()}));
    QCOMPARE(form.Text1()->objectName(), QStringLiteral("Text1"));
    QCOMPARE(form.Picture1()->objectName(), QStringLiteral("Picture1"));
    QCOMPARE(form.Text1()->pos(), QPoint(0, 0));
    QCOMPARE(form.Text1()->size(), fittedText(form));
    QVERIFY(form.Picture1()->isHidden());

    QTRY_COMPARE(QApplication::focusWidget(), form.Text1());
    QCOMPARE(form.Text1()->length(), 0);
    QCOMPARE(readAllText(form).bytes, ""s);
    QVERIFY(form.EncryptedPass().empty());
}

void TestForm1::longLineScrollsSideways()
{
    Form1 form;
    QVERIFY(showActive(form));
    QCOMPARE(form.Text1()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.Text1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    form.writeText(std::string(2000, 'w'));
    QCOMPARE(form.Text1()->lineCount(), 1);
    QTRY_VERIFY(form.Text1()->horizontalScrollBar()->maximum() > 0);
}

void TestForm1::menuStructure()
{
    Form1 form;
    const QList<QAction *> bar = form.menuBar()->actions();
    QCOMPARE(bar.size(), 2);
    QCOMPARE(bar[0]->text(), QStringLiteral("&File"));
    QCOMPARE(bar[0]->menu(), fileMenu(form));
    QCOMPARE(bar[1]->text(), QStringLiteral("&About"));
    QCOMPARE(bar[1]->objectName(), QStringLiteral("About"));
    QVERIFY(!bar[1]->menu());

    struct Item
    {
        const char *name;
        const char *caption;
        QKeySequence shortcut;
    };
    const Item expected[] = {
            {"New", "New", QKeySequence(QStringLiteral("Ctrl+N"))},
            {"SaveEnc", "Save Encrypted", QKeySequence(QStringLiteral("Ctrl+S"))},
            {"SaveUn", "Save Unencrypted", QKeySequence()},
            {"OpenEnc", "Open Encrypted", QKeySequence(QStringLiteral("Ctrl+O"))},
            {"OpenUn", "Open Unencrypted", QKeySequence()},
            {"Exit", "Exit", QKeySequence(QStringLiteral("Ctrl+X"))},
    };
    const QList<QAction *> items = fileMenu(form)->actions();
    QCOMPARE(items.size(), std::size(expected));
    for (qsizetype i = 0; i < items.size(); ++i) {
        QAction *item = items[i];
        QCOMPARE(item->objectName(), QLatin1String(expected[i].name));
        QCOMPARE(item->text(), QLatin1String(expected[i].caption));
        QCOMPARE(item->shortcut(), expected[i].shortcut);
        QVERIFY(!item->isSeparator());
        QVERIFY(item->isEnabled() && item->isVisible() && !item->isCheckable());
    }
    for (QAction *item : bar)
        QVERIFY(item->isEnabled() && item->isVisible() && !item->isCheckable());
}

void TestForm1::menuShortcutsWinOverTextArea_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("key");
    QTest::newRow("Ctrl+N") << "New" << int(Qt::Key_N);
    QTest::newRow("Ctrl+S") << "SaveEnc" << int(Qt::Key_S);
    QTest::newRow("Ctrl+O") << "OpenEnc" << int(Qt::Key_O);
    QTest::newRow("Ctrl+X") << "Exit" << int(Qt::Key_X);
}

// With text selected, each key runs its menu item; Ctrl+X runs Exit and does not cut, and a
// refused close leaves the text and the selection as they were.
void TestForm1::menuShortcutsWinOverTextArea()
{
    QFETCH(QString, item);
    QFETCH(int, key);

    Form1 form;
    QVERIFY(showActive(form));
    form.writeText("some text");
    form.Text1()->selectAll();
    ModalRefuser refuser;
    QSignalSpy triggered(findAction(form, item.toLatin1()), &QAction::triggered);

    QTest::keyClick(form.Text1(), Qt::Key(key), Qt::ControlModifier);

    QCOMPARE(triggered.size(), 1);
    QVERIFY(form.isVisible());
    if (key == Qt::Key_X) {
        QCOMPARE(refuser.refused, 1); // the closing prompt, answered with Cancel
        QCOMPARE(readAllText(form).bytes, "some text"s);
        QCOMPARE(selectedText(*form.Text1()), QStringLiteral("some text"));
    }
}

void TestForm1::otherEditingKeysStillWork()
{
    Form1 form;
    QVERIFY(showActive(form));
    TextArea *text = form.Text1();
    QTest::keyClicks(text, "ab");
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_End);
    QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(readAllText(form).bytes, "abab"s);
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(readAllText(form).bytes, "ab"s);
    QTest::keyClick(text, Qt::Key_Backspace);
    QCOMPARE(readAllText(form).bytes, "a"s);
}

void TestForm1::enterStartsParagraph_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Shift+Enter") << int(Qt::Key_Enter)
                                 << int(Qt::ShiftModifier | Qt::KeypadModifier);
}

void TestForm1::enterStartsParagraph()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);

    Form1 form;
    QVERIFY(showActive(form));
    QTest::keyClicks(form.Text1(), "a");
    QTest::keyClick(form.Text1(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::keyClicks(form.Text1(), "b");
    QCOMPARE(readAllText(form).bytes, "a\r\nb"s);
    QCOMPARE(form.Text1()->lineCount(), 2);
}

void TestForm1::altFOpensFileMenu()
{
    Form1 form;
    QVERIFY(showActive(form));
    QTest::keyClick(form.Text1(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(fileMenu(form)->isVisible());
    QTest::keyClick(fileMenu(form), Qt::Key_Escape);
    QTRY_VERIFY(!fileMenu(form)->isVisible());
}

void TestForm1::altATogglesAboutPanel()
{
    Form1 form;
    QVERIFY(showActive(form));
    QTRY_COMPARE(QApplication::focusWidget(), form.Text1());

    QTest::keyClick(form.Text1(), Qt::Key_A, Qt::AltModifier);
    QTRY_VERIFY(form.Picture1()->isVisible());
    QCOMPARE(QApplication::focusWidget(), form.Text1());

    QTest::keyClick(form.Text1(), Qt::Key_A, Qt::AltModifier);
    QTRY_VERIFY(form.Picture1()->isHidden());
    QCOMPARE(QApplication::focusWidget(), form.Text1());
}

void TestForm1::layoutRule_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("wider by 300 twips, taller by 150") << "grow";
    QTest::newRow("lower than 690 twips") << "low";
    QTest::newRow("minimise and restore") << "minimise";
    QTest::newRow("maximise and restore") << "maximise";
}

// The rule on the real window: whatever the frame and the menu bar take, the text area covers the
// client area exactly.
void TestForm1::layoutRule()
{
    QFETCH(QString, change);

    Form1 form;
    QVERIFY(showActive(form));
    const QSize startFrame = form.frameGeometry().size();
    const QSize startText = form.Text1()->size();
    QCOMPARE(startText, fittedText(form));

    if (change == "grow") {
        const QSize more = pixels(form, {300, 150});
        form.resize(form.size() + more);
        QTRY_COMPARE(form.Text1()->size(), startText + more);
        QCOMPARE(form.Text1()->pos(), QPoint(0, 0));
        return;
    }
    if (change == "low") {
        // Lower than the fixed margins of the older platform: the window's own margins still
        // leave a client area, so nothing is refused and the window keeps the size it was given.
        const int frameDown = startFrame.height() - form.height();
        const int outerHeight = pixels(form, {0, 600}).height();
        form.resize(form.width(), outerHeight - frameDown);
        QCOMPARE(form.frameGeometry().size(), QSize(startFrame.width(), outerHeight));
        QTRY_COMPARE(form.Text1()->size(), fittedText(form));
        return;
    }
    if (change == "minimise") {
        form.showMinimized();
        QTRY_VERIFY(form.isMinimized());
        QCOMPARE(form.frameGeometry().size(), startFrame);
    } else {
        form.showMaximized();
        QTRY_VERIFY(form.isMaximized());
        QTRY_COMPARE(form.frameGeometry().size(), form.screen()->availableGeometry().size());
        QTRY_COMPARE(form.Text1()->size(), fittedText(form));
    }
    form.showNormal();
    QTRY_COMPARE(form.windowState(), Qt::WindowNoState);
    QTRY_COMPARE(form.frameGeometry().size(), startFrame);
    QTRY_COMPARE(form.Text1()->size(), startText);
}

void TestForm1::textRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The lines that the text area shows: CR LF, a lone CR and a lone LF each end one.
    QTest::addColumn<int>("lines");

    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every.append(char(b));
    QTest::newRow("every byte value") << every << 3;
    QByteArray everyBroken;
    for (int b = 0; b < 256; ++b)
        everyBroken.append(char(b)).append("\r\n");
    QTest::newRow("every byte value, each on its own line") << everyBroken << 259;
    QTest::newRow("every byte value on its own line, over three pieces")
            << everyBroken.repeated(3000) << 3000 * 258 + 1;
    QTest::newRow("empty") << QByteArray() << 1;
    QTest::newRow("NUL") << QByteArray("a\0b\0", 4) << 1;
    QTest::newRow("no-break space") << QByteArray("a\xA0 \xA0") << 1;
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << 3;
    QTest::newRow("lone LF") << QByteArray("\na\nb") << 3;
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << 3;
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << 3;
    QTest::newRow("CR CR LF LF") << QByteArray("a\r\r\n\nb") << 4;
    QTest::newRow("Windows-1252 letters and undefined bytes")
            << QByteArray("\x80\x81\x8D\x8F\x90\x9D\x9F\xFF") << 1;
}

// Bytes given to the real widget, in one piece or from a source that the text area reads in
// pieces of 1 MiB, come back unchanged; every line break ends a line.
void TestForm1::textRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, lines);

    for (const bool fromSource : {false, true}) {
        Form1 form;
        MemorySource source(bytes.toStdString());
        if (fromSource)
            form.writeText(source, "\r\n");
        else
            form.writeText(bytes.toStdString());
        QCOMPARE(form.Text1()->lineCount(), lines);
        const CodePage::Encoded back = readAllText(form);
        QVERIFY(back.ok());
        QCOMPARE(QByteArray::fromStdString(back.bytes), bytes);
    }
}

// A character that the user may paste but that has no byte is reported, not dropped.
void TestForm1::charactersOutsideCodePage()
{
    Form1 form;
    form.Text1()->insertText(QStringLiteral("ab\u0394c")); // as pasted
    const CodePage::Encoded back = readAllText(form);
    QVERIFY(!back.ok());
    QCOMPARE(back.badIndex, 2);
    QCOMPARE(back.badChar, QChar(0x0394));
    // The saves select the character that cannot be stored, by the index that the window gives.
    form.selectCharacter(back.badIndex);
    QCOMPARE(selectedText(*form.Text1()), QStringLiteral("\u0394"));

    form.Text1()->selectAll();
    form.Text1()->insertText(QStringLiteral("a\r\nb\U0001F600c"));
    const CodePage::Encoded pair = readAllText(form);
    QCOMPARE(pair.badIndex, 4);
    QCOMPARE(pair.badCodePoint, char32_t(0x1F600));
    form.selectCharacter(pair.badIndex);
    QCOMPARE(selectedText(*form.Text1()), QStringLiteral("\U0001F600"));
}

void TestForm1::setCaption()
{
    Form1 form;
    QVERIFY(showActive(form));
    form.setCaption(QStringLiteral("Please wait... I have not crashed."));
    QCOMPARE(form.windowTitle(), QStringLiteral("Please wait... I have not crashed."));
    QCOMPARE(form.windowHandle()->title(), QStringLiteral("Please wait... I have not crashed."));
    form.setCaption(QStringLiteral("Veilnote"));
    QCOMPARE(form.windowHandle()->title(), QStringLiteral("Veilnote"));
}

void TestForm1::keyboardBackToTextAfterCommand_data()
{
    QTest::addColumn<QString>("item");
    for (const char *item : {"SaveEnc", "SaveUn", "OpenEnc", "OpenUn"})
        QTest::newRow(item) << QString::fromLatin1(item);
}

// A command chosen in the menu gives the keyboard back to the text area when it ends, and the
// window is the active one again, though the menu bar had the focus when it started.
void TestForm1::keyboardBackToTextAfterCommand()
{
    QFETCH(QString, item);
    Form1 form;
    QVERIFY(showActive(form));
    form.menuBar()->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form.menuBar());
    ModalRefuser refuser;
    findAction(form, qPrintable(item))->trigger();
    QCOMPARE(refuser.refused, 1);
    QTRY_COMPARE(QApplication::activeWindow(), &form);
    QCOMPARE(QApplication::focusWidget(), form.Text1());
}

// A close request runs the closing prompt; refused, the window stays with its text.
void TestForm1::refusedCloseKeepsWindow()
{
    Form1 form;
    QVERIFY(showActive(form));
    form.writeText("keep");
    ModalRefuser refuser;
    form.requestClose();
    QCOMPARE(refuser.refused, 1);
    QVERIFY(form.isVisible());
    QCOMPARE(readAllText(form).bytes, "keep"s);
}

void TestForm1::endNowEndsWithoutPrompt()
{
    Form1 form;
    QVERIFY(showActive(form));
    QTimer::singleShot(0, &form, [&form] { form.endNow(); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!form.isVisible());

    // A later close request asks nothing.
    ModalRefuser refuser;
    QVERIFY(form.close());
    QCOMPARE(refuser.refused, 0);
}

// What reaches the window during a command's long step as no input event does (an assistive
// technology's action on a menu item, its edit of the text) starts no second command and leaves
// the text that the worker reads as it is: the file gets the text that was saved.
void TestForm1::outsideRequestsDuringLongStep()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto files = std::make_unique<ScriptedFileDialog>();
    files->next = dir.filePath(QStringLiteral("saved.txt"));
    Form1 form(std::move(files), std::make_unique<ScriptedDialogs>(QString()));
    QVERIFY(showActive(form));
    form.writeText("kept");
    QAccessibleEditableTextInterface *editable
            = QAccessible::queryAccessibleInterface(form.Text1())->editableTextInterface();
    QVERIFY(editable);

    // A timer of no delay fires on every turn of the event loop, the long step's too.
    bool sent = false;
    QTimer requests;
    QObject::connect(&requests, &QTimer::timeout, &form, [&] {
        if (sent || !form.Text1()->isBusy())
            return;
        sent = true;
        findAction(form, "New")->trigger();
        editable->insertText(0, QStringLiteral("typed "));
    });
    requests.start(0);
    findAction(form, "SaveUn")->trigger();
    requests.stop();

    QVERIFY(sent);
    QCOMPARE(readAllText(form).bytes, "kept"s);
    QFile saved(dir.filePath(QStringLiteral("saved.txt")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArrayLiteral("kept\r\n"));
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
