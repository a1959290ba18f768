// A long step with real widgets under the offscreen platform: while it runs the window paints
// and acts on no user input, Esc asks a cancellable step to stop, an exception passes on, the
// cursor shows that the window is busy; and an open through the window that Esc cancels leaves
// the text, its final line end and the undo history as they were.

#include "memorysource.h"
#include "textareareading.h"
#include "ui/form1.h"
#include "ui/longwork.h"
#include "ui/textarea.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Waits on a worker for check to hold, at most a few seconds.
bool waitFor(const std::function<bool()> &check)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs call on the user-interface thread, from a worker, and waits until it has run.
void onUiThread(QObject *context, const std::function<void()> &call)
{
    std::atomic<bool> ran = false;
    QMetaObject::invokeMethod(
            context,
            [&] {
                call();
                ran = true;
            },
            Qt::QueuedConnection);
    waitFor([&] { return ran.load(); });
}

// A window that counts what reaches it.
class Counting : public QWidget
{
public:
    std::atomic<int> keys = 0;
    std::atomic<int> clicks = 0;
    std::atomic<int> paints = 0;
    std::atomic<int> closes = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++keys; }
    void mousePressEvent(QMouseEvent *) override { ++clicks; }
    void paintEvent(QPaintEvent *) override { ++paints; }
    void closeEvent(QCloseEvent *event) override
    {
        ++closes;
        event->accept();
    }
};

QKeyEvent *keyPress(Qt::Key key, const QString &text = {})
{
    return new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text);
}

QMouseEvent *click(QWidget &widget)
{
    const QPointF at(5, 5);
    return new QMouseEvent(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
}

// The bytes of a text that is read slowly, so that an open of it lasts: each piece waits a
// little. The first read calls started.
class SlowSource : public MemorySource
{
public:
    using MemorySource::MemorySource;
    std::function<void()> started; // called once, by the first read

    // The store reads a large text from several threads at once.
    void read(qint64 offset, char *out, qint64 n) override
    {
        std::call_once(m_once, [this] {
            if (started)
                started();
        });
        std::this_thread::sleep_for(2ms);
        MemorySource::read(offset, out, n);
    }

private:
    std::once_flag m_once;
};

} // namespace

class TestLongWork : public QObject
{
    Q_OBJECT

private slots:
    void inputDroppedPaintDelivered();
    void escapeCancels_data();
    void escapeCancels();
    void exceptionPassesOn();
    void busyCursor();
    void cancelledOpenKeepsText();
    void undoOfOpenBringsBackLineEnd();
};

// Keys, clicks and a close request made during the work are neither acted on meanwhile nor
// afterwards; a paint asked for meanwhile is done meanwhile.
void TestLongWork::inputDroppedPaintDelivered()
{
    Counting window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool painted = false;
    // Events are made on this thread, which their input devices belong to.
    QKeyEvent *typed = keyPress(Qt::Key_A, QStringLiteral("a"));
    QMouseEvent *press = click(window);
    QKeyEvent *late = keyPress(Qt::Key_B, QStringLiteral("b"));

    LongWork::run(
            window,
            [&](const std::atomic<bool> &) {
                QCoreApplication::postEvent(&window, typed);
                QCoreApplication::postEvent(&window, press);
                onUiThread(&window, [&] { window.close(); });
                const int before = window.paints;
                onUiThread(&window, [&] { window.update(); });
                painted = waitFor([&] { return window.paints > before; });
                // Input that arrives as the work ends is dropped as well.
                QCoreApplication::postEvent(&window, late);
            },
            LongWork::Cancel::No);
    QCoreApplication::processEvents();

    QVERIFY(painted);
    QCOMPARE(window.keys.load(), 0);
    QCOMPARE(window.clicks.load(), 0);
    QVERIFY(window.isVisible());
    // Input goes through again once the work is over.
    QCoreApplication::postEvent(&window, keyPress(Qt::Key_C, QStringLiteral("c")));
    QCoreApplication::processEvents();
    QCOMPARE(window.keys.load(), 1);
}

void TestLongWork::escapeCancels_data()
{
    QTest::addColumn<LongWork::Cancel>("cancel");
    QTest::newRow("cancellable") << LongWork::Cancel::ByEsc;
    QTest::newRow("not cancellable") << LongWork::Cancel::No;
}

// Esc sets the flag that a cancellable step reads; any other step does not see it.
void TestLongWork::escapeCancels()
{
    QFETCH(LongWork::Cancel, cancel);
    Counting window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool seen = false;
    QKeyEvent *escape = keyPress(Qt::Key_Escape);

    LongWork::run(
            window,
            [&](const std::atomic<bool> &cancelled) {
                QCoreApplication::postEvent(&window, escape);
                onUiThread(&window, [] {}); // the key has been handled by now
                seen = cancelled;
            },
            cancel);
    QCOMPARE(seen, cancel == LongWork::Cancel::ByEsc);
    QCOMPARE(window.keys.load(), 0);
}

void TestLongWork::exceptionPassesOn()
{
    QWidget window;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             LongWork::run(
                                     window,
                                     [](const std::atomic<bool> &) {
                                         throw std::runtime_error("failed on the worker");
                                     },
                                     LongWork::Cancel::No));
    // The window takes input again.
    Counting after;
    QCoreApplication::postEvent(&after, keyPress(Qt::Key_A, QStringLiteral("a")));
    QCoreApplication::processEvents();
    QCOMPARE(after.keys.load(), 1);
}

// A step that lasts shows the busy cursor, and the cursor comes back when it ends; a short
// step does not change it.
void TestLongWork::busyCursor()
{
    Counting window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto shape = [] {
        const QCursor *cursor = QGuiApplication::overrideCursor();
        return cursor ? cursor->shape() : Qt::ArrowCursor;
    };
    Qt::CursorShape atOnce = Qt::BlankCursor;
    Qt::CursorShape later = Qt::BlankCursor;

    LongWork::run(
            window,
            [&](const std::atomic<bool> &) {
                onUiThread(&window, [&] { atOnce = shape(); });
                std::this_thread::sleep_for(300ms);
                onUiThread(&window, [&] { later = shape(); });
            },
            LongWork::Cancel::No);
    QCOMPARE(atOnce, Qt::ArrowCursor);
    QCOMPARE(later, Qt::WaitCursor);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// Esc during an open through the window: the open ends with LongStepCancelled and the text,
// its final line end and the undo history are as they were.
void TestLongWork::cancelledOpenKeepsText()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.writeText("first");
    form.writeText("second");
    SlowSource source(std::string(8 << 20, 'x')); // some 500 pieces
    QKeyEvent *escape = keyPress(Qt::Key_Escape);
    source.started = [&] { QCoreApplication::postEvent(form.Text1(), escape); };

    QVERIFY_THROWS_EXCEPTION(LongStepCancelled, form.writeText(source, "\n"));
    QCOMPARE(allText(*form.Text1()), QStringLiteral("second"));
    QCOMPARE(form.finalLineEnd(), "\r\n");
    QVERIFY(!form.Text1()->isRedoAvailable());
    form.Text1()->undo();
    QCOMPARE(allText(*form.Text1()), QStringLiteral("first"));
    form.Text1()->undo();
    QCOMPARE(allText(*form.Text1()), QString());
    QVERIFY(!form.Text1()->isUndoAvailable());
}

// The text of a plain open keeps its file's final line end; undo brings back the text before
// with its own, and redo the open's again.
void TestLongWork::undoOfOpenBringsBackLineEnd()
{
    Form1 form;
    form.writeText("typed");
    MemorySource lf("#!/bin/sh\necho one");
    form.writeText(lf, "\n");
    MemorySource none("no line end");
    form.writeText(none, "");
    QCOMPARE(form.finalLineEnd(), "");
    form.Text1()->undo();
    QCOMPARE(allText(*form.Text1()), QStringLiteral("#!/bin/sh\necho one"));
    QCOMPARE(form.finalLineEnd(), "\n");
    form.Text1()->undo();
    QCOMPARE(allText(*form.Text1()), QStringLiteral("typed"));
    QCOMPARE(form.finalLineEnd(), "\r\n");
    form.Text1()->redo();
    QCOMPARE(form.finalLineEnd(), "\n");
}

QTEST_MAIN(TestLongWork)
#include "tst_longwork.moc"
