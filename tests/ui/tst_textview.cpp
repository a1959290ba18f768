// The text area's view: what an edit repaints, the pixels it leaves (equal to a view drawn
// afresh), the boxes of control characters, accessibility on long lines, the ends of lines too
// wide for QTextLine's positions, and the scroll bars' units past an int's range.

#include "textareaink.h"
#include "ui/textarea.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <limits>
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
    void longLineEndShows_data();
    void longLineEndShows();
    void scrollUnits_data();
    void scrollUnits();
    void lineWiderThanAnInt();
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

void TestTextView::longLineEndShows_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("editAt"); // where boxes go in once the line is laid out; -1: none
    // A megabyte is laid out in windows; 6 million wide letters reach past 2^25 pixels, beyond
    // which QTextLine cannot place a position.
    QTest::newRow("a megabyte") << qint64(1 << 20) << qint64(-1);
    QTest::newRow("a megabyte, edited in its first chunk") << qint64(1 << 20) << qint64(100);
    QTest::newRow("a megabyte, edited at a chunk's last unit")
            << qint64(1 << 20) << qint64(LineLayouts::Chunk * 9 - 1);
    QTest::newRow("6 million characters") << qint64(6000000) << qint64(-1);
    QTest::newRow("6 million characters, edited near its end")
            << qint64(6000000) << qint64(6000000 - 3000);
}

// The end of a long line shows its text and caret, and a click there lands where it is drawn;
// after an edit of the laid-out line every position has the x that the line laid out afresh
// gives it (the line's index of x positions is kept only up to the edit).
void TestTextView::longLineEndShows()
{
    QFETCH(qint64, length);
    QFETCH(qint64, editAt);
    TextArea text;
    text.resize(400, 200);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    std::string line;
    line.reserve(std::size_t(length) + 8);
    while (line.size() < std::size_t(length))
        line += "mW";
    line.resize(std::size_t(length));
    text.setBytes(line);
    if (editAt >= 0) {
        // The line laid out and its index whole, then boxes wider than the letters go in.
        text.setCursorPosition(length);
        QCoreApplication::processEvents();
        text.setCursorPosition(editAt);
        const std::string boxes(8, '\x01');
        text.insertText(QString::fromLatin1(boxes.data(), qsizetype(boxes.size())));
        line.insert(std::size_t(editAt), boxes);
    }
    const qint64 end = qint64(line.size());
    QTest::keyClick(&text, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(text.cursorPosition(), end);
    const QRect caret = text.cursorRect();
    QVERIFY(text.viewport()->rect().contains(caret));
    QVERIFY(inkIn(text, QRect(caret.left() - 60, caret.top(), 60, caret.height())) > 20);
    QVERIFY(inkIn(text, caret) > 0);
    for (const qint64 at : {end, end - 11}) {
        const QRect place = text.cursorRect(at);
        QCOMPARE(text.cursorForPosition(QPoint(place.left() + 1, place.center().y())), at);
    }
    if (length > 5000000)
        QVERIFY(text.horizontalScrollBar()->maximum() > (1 << 25));

    TextArea fresh;
    fresh.resize(text.size());
    fresh.setBytes(line);
    const auto lineX = [](TextArea &area, qint64 at) {
        return area.cursorRect(at).left() + area.horizontalScrollBar()->value();
    };
    for (const qint64 at : {qint64(5), qint64(600), qint64(4700), qint64(9000), qint64(700001),
                            end - 2000, end - 11, end}) {
        QVERIFY2(std::abs(lineX(text, at) - lineX(fresh, at)) <= 2,
                 qPrintable(QStringLiteral("%1: %2 against %3")
                                    .arg(at)
                                    .arg(lineX(text, at))
                                    .arg(lineX(fresh, at))));
    }
}

void TestTextView::scrollUnits_data()
{
    QTest::addColumn<qint64>("maximum");
    const qint64 intMax = std::numeric_limits<int>::max();
    QTest::newRow("a few lines") << qint64(1000);
    QTest::newRow("an int's range") << intMax;
    QTest::newRow("one past it") << intMax + 1;
    QTest::newRow("2.2 billion lines") << qint64(2200) * 1000 * 1000;
    QTest::newRow("4.5 billion lines") << qint64(4500) * 1000 * 1000;
    QTest::newRow("2^62 pixels") << (qint64(1) << 62);
}

// The scroll bars' units: one to one while the range fits an int, spread beyond it; the bar's
// ends are the range's ends, every bar value comes back from the place it stands for, and a
// place comes back to within one bar unit's span.
void TestTextView::scrollUnits()
{
    QFETCH(qint64, maximum);
    const int barMax = ScrollUnits::barMaximum(maximum);
    const bool spread = maximum > std::numeric_limits<int>::max();
    QCOMPARE(qint64(barMax), std::min<qint64>(maximum, std::numeric_limits<int>::max()));
    QCOMPARE(ScrollUnits::toBar(0, maximum), 0);
    QCOMPARE(ScrollUnits::toBar(maximum, maximum), barMax);
    QCOMPARE(ScrollUnits::fromBar(0, maximum), qint64(0));
    QCOMPARE(ScrollUnits::fromBar(barMax, maximum), maximum);
    for (const int bar : {1, 2, barMax / 3, barMax / 2, barMax - 1}) {
        const qint64 place = ScrollUnits::fromBar(bar, maximum);
        QCOMPARE(ScrollUnits::toBar(place, maximum), bar);
        QVERIFY(ScrollUnits::fromBar(bar + 1, maximum) > place);
    }
    const qint64 span = maximum / std::max(1, barMax) + 1;
    for (const qint64 place : {qint64(1), maximum / 7, maximum / 2, maximum - 1}) {
        const int bar = ScrollUnits::toBar(place, maximum);
        QVERIFY(bar >= 0 && bar <= barMax);
        QVERIFY(std::abs(ScrollUnits::fromBar(bar, maximum) - place) <= span);
        QVERIFY(ScrollUnits::toBar(place + 1, maximum) >= bar);
    }
    // A page is a page of the bar's units, never none of them once they are spread.
    const int page = ScrollUnits::step(40, maximum);
    QVERIFY(spread ? page >= 1 && page <= 40 : page == 40);
    QCOMPARE(ScrollUnits::step(0, maximum), spread ? 1 : 0);
}

// A line of tabs wider than an int counts pixels (27 million stops of 80 pixels): the sideways
// bar's units are spread, yet Ctrl+End shows the end, a step of the bar's arrow is its 20 pixels,
// and a drag reaches the middle and the start.
void TestTextView::lineWiderThanAnInt()
{
    TextArea text;
    text.resize(400, 200);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    const qint64 tabs = (qint64(1) << 31) / 80 + 1000;
    std::string line(std::size_t(tabs), '\t');
    line += "the end";
    text.setBytes(line);
    QScrollBar *bar = text.horizontalScrollBar();
    QTest::keyClick(&text, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    const qint64 end = text.length();
    QCOMPARE(text.cursorPosition(), end);
    QCOMPARE(bar->maximum(), std::numeric_limits<int>::max());
    QCOMPARE(bar->value(), bar->maximum());
    const QRect caret = text.cursorRect();
    QVERIFY(text.viewport()->rect().contains(caret));
    QVERIFY(inkIn(text, QRect(caret.left() - 40, caret.top(), 40, caret.height())) > 20);
    QCOMPARE(text.cursorForPosition(QPoint(caret.left() + 1, caret.center().y())), end);

    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(text.cursorRect().left(), caret.left() + bar->singleStep());

    const auto dragTo = [&](int value) {
        bar->setSliderDown(true);
        bar->setSliderPosition(value);
        bar->setSliderDown(false);
        QCoreApplication::processEvents();
    };
    // A drag to the middle shows the middle of the line.
    dragTo(bar->maximum() / 2);
    const qint64 middle = text.cursorForPosition(QPoint(200, caret.center().y()));
    QVERIFY2(std::abs(double(middle) / double(tabs) - 0.5) < 0.01,
             qPrintable(QString::number(middle)));
    dragTo(0);
    QCOMPARE(text.cursorForPosition(QPoint(TextView::Margin + 1, caret.center().y())), qint64(0));
}

QTEST_MAIN(TestTextView)
#include "tst_textview.moc"
