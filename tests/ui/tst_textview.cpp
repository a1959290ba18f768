// The text area's view: what an edit repaints, the pixels it leaves (equal to a view drawn
// afresh), the boxes of control characters, and accessibility on long lines.

#include "ui/textarea.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <string>

namespace {

// Records what the viewport paints.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QWidget *viewport) { viewport->installEventFilter(this); }
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++paints;
        }
        return false;
    }
};

// What the window's backing store holds for the viewport: the pixels on screen.
QImage shown(TextArea &text)
{
    QScreen *screen = text.windowHandle()->screen();
    const QRect at(text.viewport()->mapTo(&text, QPoint()), text.viewport()->size());
    return screen->grabWindow(text.winId(), at.x(), at.y(), at.width(), at.height()).toImage();
}

std::string numberedLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + (i % 5 ? " with some words\r\n" : "\r\n");
    return text;
}

} // namespace

class TestTextView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void editsRepaintWhatChanged_data();
    void editsRepaintWhatChanged();
    void boxCodesAsTallAsLetters_data();
    void boxCodesAsTallAsLetters();
    void accessibleLinesBounded();
};

void TestTextView::initTestCase()
{
    // A caret that does not blink between two pictures of the same state.
    QApplication::setCursorFlashTime(0);
}

void TestTextView::editsRepaintWhatChanged_data()
{
    QTest::addColumn<int>("line"); // where the cursor stands before the keys
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("keys"); // Enter, BS, V (a paste of "pasted\n"), or letters
    QTest::addColumn<int>("lines"); // the most lines' height the keys may repaint; 0: any
    QTest::newRow("enter") << 3 << 3 << QStringLiteral("Enter") << 3;
    QTest::newRow("backspace joining two lines") << 3 << 0 << QStringLiteral("BS") << 3;
    QTest::newRow("paste of a line with its break") << 3 << 3 << QStringLiteral("V") << 3;
    QTest::newRow("typing on a line") << 4 << 3 << QStringLiteral("x y") << 2;
    QTest::newRow("two enters before a paint") << 2 << 3 << QStringLiteral("Enter Enter") << 4;
    QTest::newRow("enter on the last line in view") << 9 << 3 << QStringLiteral("Enter Enter") << 0;
    QTest::newRow("joining lines at the top") << 1 << 0 << QStringLiteral("BS BS BS") << 0;
}

// After each edit the pixels on screen are those of the whole view painted afresh; an edit of a
// line or two repaints those lines and moves the pixels below.
void TestTextView::editsRepaintWhatChanged()
{
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, keys);
    QFETCH(int, lines);
    TextArea text;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    text.setFont(font);
    text.resize(320, 200);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    text.setBytes(numberedLines(200));
    text.setCursorPosition(text.document().buffer().lineStart(line) + column);
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted\n"));
    PaintLog log(text.viewport());
    QTRY_VERIFY(log.paints > 0);
    const int lineHeight = text.cursorRect().height();

    log.painted = QRegion();
    log.paints = 0;
    for (const QString &key : keys.split(u' ')) {
        if (key == QLatin1String("Enter"))
            QTest::keyClick(&text, Qt::Key_Return);
        else if (key == QLatin1String("BS"))
            QTest::keyClick(&text, Qt::Key_Backspace);
        else if (key == QLatin1String("V"))
            QTest::keyClick(&text, Qt::Key_V, Qt::ControlModifier);
        else
            QTest::keyClicks(&text, key);
    }
    QTRY_VERIFY(log.paints > 0);
    const QImage afterEdit = shown(text);
    if (lines > 0) {
        // The height of what was painted, where the pieces lie apart (a line moved in at the
        // bottom) as where they overlap.
        int rows = 0;
        for (int y = 0; y < text.viewport()->height(); ++y)
            rows += log.painted.intersects(QRect(0, y, text.viewport()->width(), 1)) ? 1 : 0;
        QVERIFY2(rows <= lines * lineHeight + 6,
                 qPrintable(QStringLiteral("painted %1 rows").arg(rows)));
    }
    text.viewport()->repaint();
    QCOMPARE(afterEdit, shown(text));
}

void TestTextView::boxCodesAsTallAsLetters_data()
{
    QTest::addColumn<int>("pixels");
    // 9 and 10 points at 96 DPI, and 10 points at 192 DPI.
    QTest::newRow("12 px") << 12;
    QTest::newRow("13 px") << 13;
    QTest::newRow("27 px") << 27;
}

// The code in a control character's box is drawn no shorter than the text's lower-case letters.
void TestTextView::boxCodesAsTallAsLetters()
{
    QFETCH(int, pixels);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    const QFont control = LineLayouts::controlFontFor(font);
    const qreal letters = QFontMetricsF(font).tightBoundingRect(QStringLiteral("x")).height();
    const qreal digits = QFontMetricsF(control).tightBoundingRect(QStringLiteral("0C")).height();
    QVERIFY2(digits >= letters, qPrintable(QStringLiteral("%1 < %2").arg(digits).arg(letters)));
    QVERIFY(control.pixelSize() < pixels);
}

// A line request on a line of megabytes gives a stretch around the offset, as the character and
// word requests do; the lines before and after it give their stretches nearest to it.
void TestTextView::accessibleLinesBounded()
{
    TextArea text;
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    const int size = 4 << 20;
    text.setBytes("first\r\n" + std::string(size, 'a') + "\r\n" + std::string(size, 'b'));
    QAccessibleTextInterface *access
            = QAccessible::queryAccessibleInterface(&text)->textInterface();
    QVERIFY(access);
    const int offset = 7 + size / 2;
    int start = 0;
    int end = 0;
    const QString line = access->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
    QVERIFY(line.size() < 20000);
    QVERIFY(start <= offset && offset < end);
    QCOMPARE(line.size(), end - start);
    QVERIFY(line.count(u'a') == line.size());

    const int second = 7 + size + 2 + 10;
    const QString before
            = access->textBeforeOffset(second, QAccessible::LineBoundary, &start, &end);
    QVERIFY(before.size() < 20000);
    QCOMPARE(end, 7 + size + 2); // the end of the line before, its break included
    const QString after
            = access->textAfterOffset(offset, QAccessible::ParagraphBoundary, &start, &end);
    QVERIFY(after.size() < 20000);
    QCOMPARE(start, 7 + size + 2);
    QVERIFY(after.startsWith(u'b'));
    // Short lines are given whole, with their break.
    QCOMPARE(access->textAtOffset(2, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("first\r\n"));
}

QTEST_MAIN(TestTextView)
#include "tst_textview.moc"
