// Cut and paste when memory runs out: every allocation of the command fails in turn, and the
// text, the selection and the clipboard must agree afterwards. Either the command happened
// whole, or nothing changed. And copies and pastes take time in step with their text's size.

#include "textareatext.h"
#include "ui/textarea.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include <malloc.h>

using namespace std::string_literals;

// Allocation failures on demand: while allocationsLeft is not negative, that many allocations
// succeed and every later one throws std::bad_alloc.
namespace {
std::atomic<long> allocationsLeft {-1};
} // namespace

void *operator new(std::size_t size)
{
    const long left = allocationsLeft.load(std::memory_order_relaxed);
    if (left == 0)
        throw std::bad_alloc();
    if (left > 0)
        allocationsLeft.store(left - 1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Arms the failure for the life of the object.
class AllocationFailure
{
public:
    explicit AllocationFailure(long succeed) { allocationsLeft = succeed; }
    ~AllocationFailure() { allocationsLeft = -1; }
};

enum class Command { Paste, Cut, Copy };

} // namespace

Q_DECLARE_METATYPE(Command)

class TestTextClipboard : public QObject
{
    Q_OBJECT
private slots:
    void withFailingAllocations_data();
    void withFailingAllocations();
    void timeGrowsWithTheText_data();
    void timeGrowsWithTheText();
};

void TestTextClipboard::withFailingAllocations_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<std::string>("after"); // the text once the command has happened
    QTest::newRow("paste over a selection")
            << Command::Paste << QStringLiteral("pasted") << "one pasted three\r\nfour"s;
    QTest::newRow("paste of a line with its break over a selection")
            << Command::Paste << QStringLiteral("a line\n") << "one a line\r\n three\r\nfour"s;
    QTest::newRow("cut") << Command::Cut << QStringLiteral("before") << "one  three\r\nfour"s;
}

void TestTextClipboard::withFailingAllocations()
{
    QFETCH(Command, command);
    QFETCH(QString, clipboard);
    QFETCH(std::string, after);
    const std::string before = "one two\r\n three\r\nfour";
    const std::string selected = "two\r\n";
    bool happened = false;
    for (long succeed = 0; !happened; ++succeed) {
        const QByteArray step = "allocation " + QByteArray::number(qlonglong(succeed)) + " failing";
        TextArea text;
        text.setBytes(before);
        text.setCursorPosition(4);
        text.setCursorPosition(4 + qint64(selected.size()), TextArea::MoveMode::KeepAnchor);
        QGuiApplication::clipboard()->setText(clipboard);
        {
            AllocationFailure failure(succeed);
            if (command == Command::Paste)
                text.paste();
            else
                text.cut();
        }
        const std::string now = readAllText(text).bytes;
        happened = now == after;
        if (!happened) {
            QVERIFY2(now == before, ("text neither before nor after, " + step).constData());
            QVERIFY2(text.anchorPosition() == 4
                             && text.cursorPosition() == 4 + qint64(selected.size()),
                     ("selection moved, " + step).constData());
            QVERIFY2(command == Command::Paste || QGuiApplication::clipboard()->text() == clipboard,
                     ("clipboard changed by a cut that did not happen, " + step).constData());
            continue;
        }
        QVERIFY2(!text.hasSelection(), step.constData());
        if (command == Command::Cut) {
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("two\n"));
            QCOMPARE(text.cursorPosition(), 4);
        } else {
            const QString pasted = QString(clipboard).replace(u'\n', QStringLiteral("\r\n"));
            QCOMPARE(text.cursorPosition(), 4 + pasted.size());
        }
        // One undo step brings the selection's text back, unless the history had to go to
        // make room for the removal.
        if (text.isUndoAvailable()) {
            text.undo();
            QCOMPARE(readAllText(text).bytes, before);
        }
        QVERIFY2(succeed > 0, "nothing was allocated: the test armed nothing");
    }
}

void TestTextClipboard::timeGrowsWithTheText_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<double>("bound"); // 16 times the time of 1 MB for a linear pass
    QTest::newRow("copy") << Command::Copy << 20.0;
    // The store puts in a long text a piece at a time, each at its place in the tree (n log n).
    QTest::newRow("paste") << Command::Paste << 40.0;
}

// The copy of a 16 MB selection, line breaks and all, takes about 16 times the copy of 1 MB,
// and a paste not much more: a pass that grows with the square of the text (256 times) fails
// by far.
void TestTextClipboard::timeGrowsWithTheText()
{
    QFETCH(Command, command);
    QFETCH(double, bound);
    // Memory that a run gives back stays with the process, so that the best of three runs
    // counts the work and not the kernel's faulting of fresh pages, at both sizes alike.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // One run at a size, in seconds.
    const auto seconds = [command](qsizetype megabytes) -> double {
        const qsizetype lines = (megabytes << 20) / 16;
        TextArea text;
        QElapsedTimer timer;
        if (command == Command::Copy) {
            std::string bytes;
            bytes.reserve(std::size_t(lines) * 16);
            for (qsizetype i = 0; i < lines; ++i)
                bytes += i % 2 ? "a line of text\r\n" : "one\rtwo\nthree\r\n";
            text.setBytes(bytes);
            text.selectAll();
            timer.start();
            text.copy();
        } else {
            QGuiApplication::clipboard()->setText(
                    QStringLiteral("a line of text\n").repeated(lines));
            timer.start();
            text.paste();
        }
        const qint64 elapsed = timer.nsecsElapsed();
        if (command == Command::Paste && text.length() != lines * 16)
            qFatal("the paste did not happen");
        return double(elapsed) * 1e-9;
    };
    // The best of five runs at each size, taken in turns, so that a busy moment of the machine
    // weighs on neither size alone.
    double small = std::numeric_limits<double>::max();
    double large = small;
    for (int run = 0; run < 5; ++run) {
        small = std::min(small, seconds(1));
        large = std::min(large, seconds(16));
    }
    QVERIFY2(large < bound * small,
             qPrintable(QStringLiteral("1 MB: %1 s, 16 MB: %2 s").arg(small).arg(large)));
}

QTEST_MAIN(TestTextClipboard)
#include "tst_textclipboard.moc"
