// A document of a few megabytes through the file commands of the real main window, with
// scripted dialogs: every byte comes back, and the window still edits, undoes and follows a
// resize afterwards; the end of a line wider than 2^25 pixels shows.

#include "codec/encrypteddocument.h"
#include "scripteddialogs.h"
#include "textareaink.h"
#include "ui/form1.h"
#include "ui/textarea.h"
#include "windowtext.h"

#include <QAction>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace {

// Lines of printable text with, now and then, any byte that the encrypted form can store (0 to
// 254: lone CRs and LFs, CR LF pairs, controls, high letters) at every place in a line; in the
// middle a stretch of more than a megabyte without any LF; CR LF at the end.
std::string makeDocument()
{
    std::string text;
    std::uint32_t x = 2024;
    const auto next = [&x] {
        x = x * 1664525 + 1013904223;
        return x >> 8;
    };
    const auto addLines = [&](std::size_t size, bool lineFeeds) {
        const std::size_t end = text.size() + size;
        while (text.size() < end) {
            const std::uint32_t length = next() % 120;
            for (std::uint32_t i = 0; i < length; ++i) {
                char c = char(' ' + next() % 95);
                if (next() % 6 == 0)
                    c = char(next() % 255);
                if (!lineFeeds && c == '\n')
                    c = '\r';
                text.push_back(c);
            }
            text += lineFeeds ? "\r\n" : "\r";
        }
    };
    addLines(1200 * 1000, true);
    addLines(1300 * 1000, false);
    addLines(1200 * 1000, true);
    text += "\r\n";
    return text;
}

// The lines that the text area shows for a document: one more than its line breaks (CR LF, a
// lone CR, a lone LF).
qint64 lines(const std::string &bytes)
{
    qint64 count = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n'
            || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            ++count;
    }
    return count;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Fixture
{
    ScriptedFileDialog *files;
    ScriptedDialogs *boxes;
    std::unique_ptr<Form1> form;
};

// The real window over scripted dialogs that it owns.
Fixture makeWindow()
{
    auto files = std::make_unique<ScriptedFileDialog>();
    auto boxes = std::make_unique<ScriptedDialogs>(QStringLiteral("key"));
    Fixture window {files.get(), boxes.get(), nullptr};
    window.form = std::make_unique<Form1>(std::move(files), std::move(boxes));
    return window;
}

void trigger(Form1 &form, const char *item)
{
    form.findChild<QAction *>(QLatin1String(item))->trigger();
}

} // namespace

class TestLargeDocument : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void characterWithoutByteFarIntoDocument();
    void wideLineEndShows_data();
    void wideLineEndShows();

private:
    std::string m_document;
    QTemporaryDir m_dir;
};

void TestLargeDocument::initTestCase()
{
    m_document = makeDocument();
    QVERIFY(m_dir.isValid());
}

void TestLargeDocument::roundTrip_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("encrypted") << true;
    QTest::newRow("plain") << false;
}

// Save, empty the window, open again: the text area holds the document byte for byte, freshly
// loaded (cursor and view at the start), and typing, undo and redo still work; the open itself
// is a step of the history.
void TestLargeDocument::roundTrip()
{
    QFETCH(bool, encrypted);
    Fixture window = makeWindow();
    Form1 &form = *window.form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    window.files->next
            = m_dir.filePath(encrypted ? QStringLiteral("doc.enc") : QStringLiteral("doc.txt"));

    form.writeText(m_document);
    trigger(form, encrypted ? "SaveEnc" : "SaveUn");
    const QByteArray file = fileBytes(window.files->next);
    if (encrypted) {
        QCOMPARE(window.boxes->messages, QStringList {QStringLiteral("All done!")});
        QCOMPARE(form.windowTitle(), QStringLiteral("Veilnote"));
        QVERIFY(form.EncryptedPass().empty()); // emptied once the file is written
        QVERIFY(DecodeDocument(file.toStdString()).text == m_document);
    } else {
        QVERIFY(window.boxes->messages.isEmpty());
        QVERIFY(file.toStdString() == m_document + "\r\n");
    }

    trigger(form, "New");
    QCOMPARE(form.Text1()->length(), 0);
    trigger(form, encrypted ? "OpenEnc" : "OpenUn");
    QCOMPARE(window.boxes->messages.size(), encrypted ? 1 : 0);
    QVERIFY(readAllText(form).bytes == m_document);
    QCOMPARE(form.Text1()->lineCount(), lines(m_document));

    TextArea *text = form.Text1();
    QCOMPARE(text->cursorPosition(), 0);
    QCOMPARE(text->verticalScrollBar()->value(), 0);
    QCOMPARE(text->horizontalScrollBar()->value(), 0);
    QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(text, "typed");
    const TextBuffer &buffer = text->document().buffer();
    const qint64 last = buffer.lineStart(buffer.lineCount() - 1);
    QCOMPARE(text->text(last, buffer.size() - last), QStringLiteral("typed"));
    QVERIFY(readAllText(form).bytes == m_document + "typed");
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(readAllText(form).bytes == m_document);
    // The open is undone as one step and comes back with redo.
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(readAllText(form).bytes != m_document);
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(readAllText(form).bytes == m_document);

    // The view follows a new width: the sideways scroll range shrinks by what it gained.
    QScrollBar *sideways = text->horizontalScrollBar();
    QTest::keyClick(text, Qt::Key_Home, Qt::ControlModifier);
    QTRY_VERIFY(sideways->maximum() > 50);
    const int range = sideways->maximum();
    form.resize(form.width() + 50, form.height());
    QTRY_COMPARE(sideways->maximum(), range - 50);
}

// A pasted character that has no byte, deep inside a large text, is found where it is.
void TestLargeDocument::characterWithoutByteFarIntoDocument()
{
    Fixture window = makeWindow();
    Form1 &form = *window.form;
    form.writeText(std::string(3 * 1000 * 1000, 'a'));
    form.Text1()->setCursorPosition(2 * 1000 * 1000 + 7);
    form.Text1()->insertText(QStringLiteral("\u0394"));
    const CodePage::Encoded back = readAllText(form);
    QVERIFY(!back.ok());
    QCOMPARE(back.badIndex, 2 * 1000 * 1000 + 7);
    QCOMPARE(back.badChar, QChar(0x0394));
    QVERIFY(back.bytes.empty());
}

void TestLargeDocument::wideLineEndShows_data()
{
    QTest::addColumn<int>("linesBefore");
    QTest::newRow("a line of 6 million characters") << 0;
    QTest::newRow("the same after a million lines") << 1000 * 1000;
}

// A line wider than 2^25 pixels (where QTextLine's positions end) saved and opened again: its
// end shows with the caret after Ctrl+End and after typing there, and clicks land on it.
void TestLargeDocument::wideLineEndShows()
{
    QFETCH(int, linesBefore);
    std::string document;
    document.reserve(std::size_t(linesBefore) * 3 + 6000000);
    for (int i = 0; i < linesBefore; ++i)
        document += "x\r\n";
    while (document.size() < std::size_t(linesBefore) * 3 + 6000000)
        document += "mW";
    Fixture window = makeWindow();
    Form1 &form = *window.form;
    form.resize(500, 300);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    window.files->next = m_dir.filePath(QStringLiteral("wide.txt"));
    form.writeText(document);
    trigger(form, "SaveUn");
    trigger(form, "New");
    trigger(form, "OpenUn");
    QVERIFY(readAllText(form).bytes == document);

    TextArea *text = form.Text1();
    QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QVERIFY(endShows(*text, 5));
    QVERIFY(text->horizontalScrollBar()->maximum() > (1 << 25));
    QTest::keyClicks(text, "typed");
    QCoreApplication::processEvents();
    QCOMPARE(text->text(text->length() - 7, 7), QStringLiteral("mWtyped"));
    QVERIFY(endShows(*text, 5));
    QTest::keyClick(text, Qt::Key_Home);
    QTest::keyClick(text, Qt::Key_End);
    QCoreApplication::processEvents();
    QVERIFY(endShows(*text, 5));
}

QTEST_MAIN(TestLargeDocument)
#include "tst_largedocument.moc"
