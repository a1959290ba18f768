// The text area on its own: its bytes, its undo history against a plain string model, the
// input method, accessibility, long lines, control characters, drops, the context menu, and
// running out of memory or failing to read while a text goes in.

#include "faultsandbox.h"
#include "memorysource.h"
#include "platform/codepage.h"
#include "textareareading.h"
#include "textareatext.h"
#include "ui/textarea.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTextCharFormat>

#include <thread>

#include <new>
#include <string>

using namespace std::string_literals;

namespace {

// Types text as an input method without pre-edit would, a character (or surrogate pair) a key.
void typeText(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.mid(i, n));
        QApplication::sendEvent(widget, &press);
        i += n - 1;
    }
}

// The document's whole text.
std::u16string contents(const TextDocument &document)
{
    return document.buffer().text(0, document.buffer().size());
}

// Replaces the whole text, as an open does.
void fill(TextDocument &document, const std::string &bytes)
{
    document.replaceAllBytes(TextBuffer::Pos(bytes.size()),
                             [&](TextBuffer::Pos offset, char *out, TextBuffer::Pos n) {
                                 std::copy_n(bytes.data() + offset, n, out);
                             },
                             {});
}

// The same with characters: one outside the code page becomes '?'.
void fill(TextDocument &document, const std::u16string &text)
{
    std::string bytes(text.size(), '\0');
    for (std::size_t done = 0; done < text.size();) {
        const qsizetype bad
                = CodePage::narrow(std::u16string_view(text).substr(done), bytes.data() + done);
        if (bad < 0)
            break;
        bytes[done + std::size_t(bad)] = '?';
        done += std::size_t(bad) + 1;
    }
    fill(document, bytes);
}

void fill(TextDocument &document, std::size_t size, char unit)
{
    fill(document, std::string(size, unit));
}

} // namespace

class TestTextArea : public QObject
{
    Q_OBJECT
private slots:
    void charactersWithoutByte_data();
    void charactersWithoutByte();
    void replacingIsOneUndoStep();
    void deletingEverythingUndoes();
    void historyAgainstModel();
    void historyKeepsNewestStep();
    void selectCharacter();
    void insertKeyOverwrites();
    void inputMethod();
    void inputMethodQueries();
    void accessibleText();
    void longLinePositions_data();
    void longLinePositions();
    void controlCharactersShow_data();
    void controlCharactersShow();
    void externalDrop();
    void contextMenu();
    void outOfMemoryKeepsText_data();
    void outOfMemoryKeepsText();
    void outOfMemoryDropsHistory();
    void outOfMemoryReadsSourceAgain();
    void readFailureKeepsText();
    void twoPhaseReplacement();
    void secretCopies();
};

void TestTextArea::charactersWithoutByte_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("unicode");
    // Typed where the buffer's gap is, and after it, so both pieces of the buffer are read.
    QTest::newRow("carriage-return symbol") << QStringLiteral("ab\u240Dc") << 2 << 0x240D;
    QTest::newRow("line separator") << QStringLiteral("\u2028") << 0 << 0x2028;
    QTest::newRow("paragraph separator") << QStringLiteral("x\u2029") << 1 << 0x2029;
    QTest::newRow("greek") << QStringLiteral("\u03B1") << 0 << 0x03B1;
}

// A typed separator or symbol is an ordinary character of the line: it ends no line, and the
// code page has no byte for it, so reading the text reports it where it is.
void TestTextArea::charactersWithoutByte()
{
    QFETCH(QString, typed);
    QFETCH(int, index);
    QFETCH(int, unicode);

    TextArea text;
    text.setBytes("0123456789\r\nabc");
    text.setCursorPosition(5);
    typeText(&text, typed);
    text.setCursorPosition(0);
    QTest::keyClicks(&text, QStringLiteral("z"));
    QCOMPARE(text.lineCount(), 2);
    const CodePage::Encoded bytes = readAllText(text);
    QVERIFY(!bytes.ok());
    QCOMPARE(bytes.badIndex, 1 + 5 + index);
    QCOMPARE(bytes.badChar.unicode(), char16_t(unicode));
    QVERIFY(bytes.bytes.empty());

    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(readAllText(text).bytes, "0123456789\r\nabc"s);
}

// Replacing the whole text (New, both opens) is one step: Ctrl+Z brings back the text before it,
// Ctrl+Y the new one again.
void TestTextArea::replacingIsOneUndoStep()
{
    TextArea text;
    text.setBytes("first\r\ntext");
    QTest::keyClicks(&text, QStringLiteral("typed "));
    text.setBytes("");
    QCOMPARE(text.length(), 0);
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(readAllText(text).bytes, "typed first\r\ntext"s);
    QTest::keyClick(&text, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text.length(), 0);
    QCOMPARE(text.cursorPosition(), 0);
}

// Select All and Delete of a large text moves the text into the history whole; undo and redo
// swap it back and forth.
void TestTextArea::deletingEverythingUndoes()
{
    TextArea text;
    std::string bytes;
    while (bytes.size() < (3 << 20))
        bytes += "a line of text\r\n";
    text.setBytes(bytes);
    QTest::keyClick(&text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&text, Qt::Key_Delete);
    QCOMPARE(text.length(), 0);
    QCOMPARE(text.lineCount(), 1);
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(readAllText(text).bytes == bytes);
    QCOMPARE(text.cursorPosition(), text.length());
    QTest::keyClick(&text, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text.length(), 0);
    QTest::keyClicks(&text, QStringLiteral("x"));
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(readAllText(text).bytes == bytes);
}

// Random edits, groups and replacements of a document, checked against a plain string: undoing
// every step gives back each earlier text in turn, and redoing them the later ones.
void TestTextArea::historyAgainstModel()
{
    QRandomGenerator random(7);
    TextDocument document;
    std::vector<std::u16string> texts = {std::u16string()};
    fill(document, u"seed text\r\nwith two lines");
    texts.push_back(contents(document));
    const auto randomText = [&] {
        static const char16_t units[] = u"ab \r\n\t\u00E9\u2028x";
        std::u16string s;
        const int n = 1 + random.bounded(6);
        for (int i = 0; i < n; ++i)
            s += units[random.bounded(int(std::size(units) - 1))];
        return s;
    };
    // Every text there has been, after each edit: a step of the history never splits an edit.
    const auto record = [&] {
        if (contents(document) != texts.back())
            texts.push_back(contents(document));
    };
    for (int step = 0; step < 400; ++step) {
        const auto size = document.size();
        const int kind = random.bounded(10);
        if (kind == 0) {
            fill(document, randomText());
        } else if (kind == 1 && size > 0) {
            // A group: a selection replaced, as typing over it does.
            const TextBuffer::Pos at = random.bounded(int(size));
            const TextBuffer::Pos length = random.bounded(int(size - at)) + 1;
            document.beginGroup();
            document.remove(at, length);
            document.insert(at, randomText());
            document.endGroup();
        } else if (kind < 6 || size == 0) {
            // Typing runs at one place, which merge.
            TextBuffer::Pos at = random.bounded(int(size) + 1);
            for (int i = random.bounded(3); i >= 0; --i) {
                const std::u16string typed = randomText().substr(0, 1);
                document.insert(at, typed);
                at += TextBuffer::Pos(typed.size());
                record();
            }
        } else {
            // Backspace or Delete runs.
            TextBuffer::Pos at = random.bounded(int(size));
            const bool back = random.bounded(2) == 0;
            for (int i = random.bounded(3); i >= 0 && document.size() > 0; --i) {
                at = std::min(at, document.size() - 1);
                document.remove(at, 1);
                record();
                if (back && at > 0)
                    --at;
            }
        }
        record();
    }
    // Undo until the history is empty: every text met on the way is one of the recorded ones,
    // in order, and the first one is reached.
    std::size_t at = texts.size() - 1;
    while (document.canUndo()) {
        QVERIFY(document.undo());
        const std::u16string now = contents(document);
        while (at > 0 && texts[at] != now)
            --at;
        QVERIFY2(texts[at] == now, "undo gave a text that was never there");
    }
    QCOMPARE(at, std::size_t(0));
    while (document.canRedo())
        QVERIFY(document.redo());
    QVERIFY(contents(document) == texts.back());
}

// A step larger than the history's limit is still kept when it is the newest one: a large text
// that was replaced or deleted comes back once.
void TestTextArea::historyKeepsNewestStep()
{
    TextDocument document;
    const std::size_t large = TextDocument::MinHistoryBytes / 2 + 1024; // units: > the limit
    fill(document, large, 'a');
    fill(document, large, 'b');
    fill(document, u"small");
    QVERIFY(document.undo());
    QCOMPARE(document.size(), TextBuffer::Pos(large));
    QCOMPARE(document.buffer().at(0), u'b');
    // The older text went to keep the history within its limit.
    QVERIFY(!document.canUndo());
}

void TestTextArea::selectCharacter()
{
    TextArea text;
    text.resize(200, 100);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    std::string bytes;
    for (int i = 0; i < 200; ++i)
        bytes += "line\r\n";
    text.setBytes(bytes);
    text.setCursorPosition(150 * 6 + 2);
    text.insertText(QStringLiteral("\U0001F600"));
    text.setCursorPosition(0);
    const CodePage::Encoded out = readAllText(text);
    QCOMPARE(out.badIndex, 150 * 6 + 2);
    text.selectCharacter(out.badIndex);
    QCOMPARE(selectedText(text), QStringLiteral("\U0001F600"));
    QVERIFY(text.viewport()->rect().contains(text.cursorRect()));
}

// Insert switches overwriting on and off; overwriting stops at the line's end.
void TestTextArea::insertKeyOverwrites()
{
    TextArea text;
    text.setBytes("abc\r\nd");
    QTest::keyClick(&text, Qt::Key_Insert);
    QVERIFY(text.overwriteMode());
    QTest::keyClicks(&text, QStringLiteral("XYZW"));
    QCOMPARE(readAllText(text).bytes, "XYZW\r\nd"s);
    QTest::keyClick(&text, Qt::Key_Insert);
    QVERIFY(!text.overwriteMode());
    QTest::keyClick(&text, Qt::Key_Home);
    QTest::keyClicks(&text, QStringLiteral("-"));
    QCOMPARE(readAllText(text).bytes, "-XYZW\r\nd"s);
}

void TestTextArea::inputMethod()
{
    TextArea text;
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    QVERIFY(text.testAttribute(Qt::WA_InputMethodEnabled));
    text.setBytes("ab\r\ncd");
    text.setCursorPosition(1);

    // The pre-edit text shows at the cursor, which stands after it, but is not yet in the text.
    const QRect before = text.cursorRect();
    QInputMethodEvent preedit(QStringLiteral("xy"), {});
    QApplication::sendEvent(&text, &preedit);
    QCOMPARE(readAllText(text).bytes, "ab\r\ncd"s);
    QCOMPARE(text.cursorPosition(), 1);
    QVERIFY(text.cursorRect().left() > before.left());

    // The commit string goes in, one undo step.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00FCz"));
    QApplication::sendEvent(&text, &commit);
    QCOMPARE(readAllText(text).bytes, "a\xFCzb\r\ncd"s);
    QCOMPARE(text.cursorPosition(), 3);

    // A replacement reaches back before the cursor.
    QInputMethodEvent replace;
    replace.setCommitString(QStringLiteral("Q"), -2, 2);
    QApplication::sendEvent(&text, &replace);
    QCOMPARE(readAllText(text).bytes, "aQb\r\ncd"s);
    QCOMPARE(text.cursorPosition(), 2);

    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(readAllText(text).bytes, "a\xFCzb\r\ncd"s);
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(readAllText(text).bytes, "ab\r\ncd"s);
}

void TestTextArea::inputMethodQueries()
{
    TextArea text;
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    text.setBytes("first\r\nsecond line\r\nthird");
    text.setCursorPosition(7 + 3);
    text.setCursorPosition(7 + 9, TextArea::MoveMode::KeepAnchor);
    const auto query = [&](Qt::InputMethodQuery q) { return text.inputMethodQuery(q); };
    QCOMPARE(query(Qt::ImSurroundingText).toString(), QStringLiteral("second line"));
    QCOMPARE(query(Qt::ImCursorPosition).toInt(), 9);
    QCOMPARE(query(Qt::ImAnchorPosition).toInt(), 3);
    QCOMPARE(query(Qt::ImCurrentSelection).toString(), QStringLiteral("ond li"));
    QCOMPARE(query(Qt::ImCursorRectangle).toRect(),
             text.cursorRect().translated(text.viewport()->pos()));
    QVERIFY(query(Qt::ImEnabled).toBool());

    // A line too long to hand over whole: the input method sees a stretch around the cursor, and
    // a selection that it asks for counts from the start of that stretch.
    std::string longLine(40000, 'a');
    longLine[30000] = 'b';
    text.setBytes(longLine);
    text.setCursorPosition(30001);
    const QString surrounding = query(Qt::ImSurroundingText).toString();
    const int cursor = query(Qt::ImCursorPosition).toInt();
    QVERIFY(surrounding.size() < 40000);
    QCOMPARE(surrounding.at(cursor - 1), QLatin1Char('b'));
    QInputMethodEvent select(QString(), {{QInputMethodEvent::Selection, cursor - 1, 1, {}}});
    QApplication::sendEvent(&text, &select);
    QCOMPARE(text.anchorPosition(), 30000);
    QCOMPARE(text.cursorPosition(), 30001);
}

void TestTextArea::accessibleText()
{
    TextArea text;
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&text);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Document"));
    QVERIFY(accessible->state().editable && accessible->state().multiLine);
    QAccessibleTextInterface *textInterface = accessible->textInterface();
    QVERIFY(textInterface);

    QTest::keyClicks(&text, QStringLiteral("hello"));
    QTest::keyClick(&text, Qt::Key_Return);
    QTest::keyClicks(&text, QStringLiteral("world"));
    QCOMPARE(textInterface->characterCount(), 12);
    QCOMPARE(textInterface->text(0, 12), QStringLiteral("hello\r\nworld"));
    QCOMPARE(textInterface->cursorPosition(), 12);
    int start = 0;
    int end = 0;
    QCOMPARE(textInterface->textAtOffset(8, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("world"));
    QCOMPARE(start, 7);
    QCOMPARE(textInterface->textAtOffset(2, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("hello"));

    textInterface->setSelection(0, 1, 4);
    QCOMPARE(selectedText(text), QStringLiteral("ell"));
    QCOMPARE(textInterface->selectionCount(), 1);

    QAccessibleEditableTextInterface *editable = accessible->editableTextInterface();
    QVERIFY(editable);
    editable->replaceText(0, 5, QStringLiteral("HELLO"));
    QCOMPARE(allText(text), QStringLiteral("HELLO\r\nworld"));
}

void TestTextArea::longLinePositions_data()
{
    QTest::addColumn<QString>("unit");
    QTest::newRow("letters") << QStringLiteral("abcdefghij");
    QTest::newRow("tabs") << QStringLiteral("ab\tcde\tf\t");
    QTest::newRow("wide and narrow") << QStringLiteral("WiWi  mmll");
}

// A line of a megabyte is laid out in windows: wherever the cursor goes along it, the view
// scrolls to it and a click at its place puts it back there; End and typing at the end work.
void TestTextArea::longLinePositions()
{
    QFETCH(QString, unit);
    TextArea text;
    text.resize(400, 200);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    QString line;
    while (line.size() < (1 << 20))
        line += unit;
    text.insertText(QStringLiteral("short\r\n") + line + QStringLiteral("\r\nafter"));
    const qint64 start = 7;
    for (const qint64 offset : {qint64(3), qint64(5000), qint64(123457), qint64(700001),
                                qint64(line.size() - 9), qint64(line.size())}) {
        text.setCursorPosition(start + offset);
        const QRect placed = text.cursorRect();
        QCoreApplication::processEvents(); // the view is painted at its new place
        const QRect cursor = text.cursorRect();
        QVERIFY2(text.viewport()->rect().contains(cursor), qPrintable(QString::number(offset)));
        // Where the index put it and where the window laid out around it puts it agree.
        QVERIFY2(qAbs(placed.left() - cursor.left()) <= 2, qPrintable(QString::number(offset)));
        QCOMPARE(text.cursorForPosition(QPoint(cursor.left() + 1, cursor.center().y())),
                 start + offset);
    }
    QTest::keyClick(&text, Qt::Key_Home);
    QTest::keyClick(&text, Qt::Key_End);
    QCOMPARE(text.cursorPosition(), start + line.size());
    QTest::keyClicks(&text, QStringLiteral("!"));
    const TextBuffer &buffer = text.document().buffer();
    QCOMPARE(buffer.lineEnd(1) - buffer.lineStart(1), line.size() + 1);
    QVERIFY(text.horizontalScrollBar()->maximum() > 100000);
}

void TestTextArea::controlCharactersShow_data()
{
    QTest::addColumn<char>("control");
    QTest::newRow("start of heading") << '\x01';
    QTest::newRow("form feed") << '\x0C';
    QTest::newRow("delete") << '\x7F';
    QTest::newRow("undefined byte 9D") << '\x9D';
}

// A control character between two letters shows as a small box: it takes room and is drawn.
// The box is as wide as its design makes it in any font: the width of two code digits in the
// box's font with its room and frame on either side, enough for the code it shows.
void TestTextArea::controlCharactersShow()
{
    QFETCH(char, control);
    TextArea text;
    text.resize(200, 80);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    text.setBytes(std::string {'A', control, 'B'});
    const QRect before = text.cursorRect(1);
    const QRect after = text.cursorRect(2);
    const int width = after.left() - before.left();
    const QFontMetricsF codes(LineLayouts::controlFontFor(text.font()));
    const char16_t shown = CodePageTable::characterOf(control);
    const qreal code = codes.horizontalAdvance(LineLayouts::controlLabel(shown));
    const qreal design = std::ceil(codes.horizontalAdvance(QStringLiteral("DD")))
            + 2 * LineLayouts::ControlEdge;
    // Whole pixels of the cursor's rectangles: a pixel either way.
    QVERIFY2(width + 1 >= code + 2 * LineLayouts::ControlEdge && width <= design + 1,
             qPrintable(QStringLiteral("%1 px, code %2 px, design %3 px")
                                .arg(width)
                                .arg(code)
                                .arg(design)));
    text.setCursorPosition(0);
    const QImage image = text.viewport()->grab().toImage();
    const QColor base = text.palette().color(QPalette::Base);
    int ink = 0;
    for (int x = before.left(); x < after.left(); ++x)
        for (int y = before.top(); y <= before.bottom(); ++y)
            ink += image.pixelColor(x, y) != base;
    QVERIFY(ink > 5);
}

// Text dropped from elsewhere goes in where it is dropped, line breaks as CR LF, one undo step.
void TestTextArea::externalDrop()
{
    TextArea text;
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    text.setBytes("one two");
    QMimeData data;
    data.setText(QStringLiteral("X\nY"));
    const QRect at = text.cursorRect(4);
    const QPointF point(at.left() + 1, at.center().y());
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(text.viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(text.viewport(), &drop);
    QCOMPARE(readAllText(text).bytes, "one X\r\nYtwo"s);
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(readAllText(text).bytes, "one two"s);
}

// The context menu has QPlainTextEdit's items, captions and states, and no shortcut shown for a
// key that belongs to the window's menu.
void TestTextArea::contextMenu()
{
    TextArea text;
    QPlainTextEdit plain;
    QTest::keyClicks(&text, QStringLiteral("some text"));
    QTest::keyClicks(&plain, QStringLiteral("some text"));
    text.setCursorPosition(2);
    text.setCursorPosition(6, TextArea::MoveMode::KeepAnchor);
    QTextCursor cursor = plain.textCursor();
    cursor.setPosition(2);
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    plain.setTextCursor(cursor);
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));

    std::unique_ptr<QMenu> ours(text.createStandardContextMenu());
    std::unique_ptr<QMenu> theirs(plain.createStandardContextMenu());
    const QList<QAction *> a = ours->actions();
    const QList<QAction *> b = theirs->actions();
    QCOMPARE(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Ctrl+X belongs to the window: the menu shows the cut key that still reaches the text.
        const bool cut = b[i]->objectName() == QLatin1String("edit-cut");
        QCOMPARE(a[i]->text(), cut ? QStringLiteral("Cu&t\tShift+Del") : b[i]->text());
        QCOMPARE(a[i]->objectName(), b[i]->objectName());
        QCOMPARE(a[i]->isSeparator(), b[i]->isSeparator());
        QCOMPARE(a[i]->isEnabled(), b[i]->isEnabled());
    }

    QAction *cut = ours->findChild<QAction *>(QStringLiteral("edit-cut"));
    QVERIFY(cut);
    cut->trigger();
    QCOMPARE(readAllText(text).bytes, "soext"s);
}

// In a process whose memory runs out: putting in a text too large for it throws, the old text
// stays as it was, and the text area still edits.
void TestTextArea::outOfMemoryKeepsText_data()
{
    QTest::addColumn<bool>("fromSource");
    QTest::newRow("bytes in one piece") << false;
    QTest::newRow("bytes from a source") << true;
}

void TestTextArea::outOfMemoryKeepsText()
{
    QFETCH(bool, fromSource);
    RUN_IN_SANDBOX(FaultSandbox::Kind::LowMemory);
    TextArea text;
    text.setBytes("kept\r\ntext");
    const std::string large(96 << 20, 'x');
    MemorySource source(fromSource ? large : std::string());
    QVERIFY(FaultSandbox::limitMemory(64 << 20));
    if (fromSource)
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, text.setBytes(source));
    else
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, text.setBytes(large));
    QCOMPARE(readAllText(text).bytes, "kept\r\ntext"s);
    QTest::keyClicks(&text, QStringLiteral("still "));
    QCOMPARE(readAllText(text).bytes, "still kept\r\ntext"s);
}

// When only the undo history stands in the way, it goes and the new text goes in.
void TestTextArea::outOfMemoryDropsHistory()
{
    RUN_IN_SANDBOX(FaultSandbox::Kind::LowMemory);
    TextArea text;
    const std::string a(48 << 20, 'a');
    const std::string b(48 << 20, 'b');
    text.setBytes(a);
    text.setBytes(b); // a is kept for undo
    QVERIFY(FaultSandbox::limitMemory(40 << 20));
    text.setBytes("c"); // fits: b goes to the history too
    text.setBytes(b); // needs the room that a and b take in the history
    QCOMPARE(text.length(), qint64(b.size()));
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(readAllText(text).bytes, "c"s);
    QVERIFY(!text.isUndoAvailable());
}

// A text that does not fit beside the history runs out of memory while the source is read; once
// the history has made room, the source is read again from its start.
void TestTextArea::outOfMemoryReadsSourceAgain()
{
    RUN_IN_SANDBOX(FaultSandbox::Kind::LowMemory);
    TextArea text;
    text.setBytes(std::string(40 << 20, 'a'));
    text.setBytes("c"); // the history keeps 40 MiB
    MemorySource lines(std::string(48 << 20, '\n'));
    QVERIFY(FaultSandbox::limitMemory(40 << 20));
    text.setBytes(lines);
    QCOMPARE(lines.starts, 2);
    QCOMPARE(text.lineCount(), (48 << 20) + 1);
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(readAllText(text).bytes, "c"s);
    QVERIFY(!text.isUndoAvailable());
}

// A source that fails partway, past its first piece, leaves the text and its history as they
// were; the failure passes on.
void TestTextArea::readFailureKeepsText()
{
    TextArea text;
    text.setBytes("kept\r\ntext");
    QTest::keyClicks(&text, QStringLiteral("still "));
    MemorySource source(std::string(3 << 20, 'x'));
    source.failAt = 2 << 20;
    QVERIFY_THROWS_EXCEPTION(ByteSource::ReadFailure, text.setBytes(source));
    QCOMPARE(readAllText(text).bytes, "still kept\r\ntext"s);
    QCOMPARE(text.lineCount(), 2);
    QTest::keyClick(&text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(readAllText(text).bytes, "kept\r\ntext"s);
}

// A text built on another thread goes in as one undo step with its final line end; the undo
// brings back the text before it, and dropping the history leaves nothing to undo.
void TestTextArea::twoPhaseReplacement()
{
    TextArea text;
    text.setBytes("before");
    QCOMPARE(text.finalLineEnd(), "\r\n"s);
    MemorySource source(std::string(100000, 'x') + "\nend");
    TextBuffer built;
    std::thread worker([&] { built = TextArea::buildText(source); });
    worker.join();
    QCOMPARE(readAllText(text).bytes, "before"s); // untouched until adopted
    text.setCursorPosition(3);
    text.adoptText(std::move(built), "\n");
    QCOMPARE(readAllText(text).bytes, std::string(100000, 'x') + "\nend");
    QCOMPARE(text.cursorPosition(), 0);
    QCOMPARE(text.lineCount(), 2);
    QCOMPARE(text.finalLineEnd(), "\n"s);
    text.undo();
    QCOMPARE(readAllText(text).bytes, "before"s);
    QCOMPARE(text.cursorPosition(), 3);
    text.redo();
    text.dropHistory();
    QVERIFY(!text.isUndoAvailable());
    text.setBytes("typed");
    QCOMPARE(text.finalLineEnd(), "\r\n"s);
}

// While the text is secret, its copies carry the hint that clipboard managers keep out of their
// history; once it is not, they do not. The mark follows the text through undo and redo.
void TestTextArea::secretCopies()
{
    const QString hint = QStringLiteral("x-kde-passwordManagerHint");
    TextArea text;
    text.setBytes("private");
    text.selectAll();
    text.setSecret(true);
    QVERIFY(text.isSecret());
    text.copy();
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(copied->text(), QStringLiteral("private"));
    QCOMPARE(copied->data(hint), QByteArrayLiteral("secret"));
    text.setSecret(false);
    text.copy();
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasFormat(hint));

    // The mark goes with the text: undoing a new text (New, a plain open) brings back the secret
    // one marked, and redoing it brings back the ordinary one.
    text.setSecret(true);
    text.setBytes("ordinary");
    QVERIFY(!text.isSecret());
    text.undo();
    QVERIFY(text.isSecret());
    text.selectAll();
    text.copy();
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(hint), QByteArrayLiteral("secret"));
    text.redo();
    QVERIFY(!text.isSecret());
}

QTEST_MAIN(TestTextArea)
#include "tst_textarea.moc"
