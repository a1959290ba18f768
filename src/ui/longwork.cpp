#include "ui/longwork.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace {

// How long a step runs before the cursor says that the window is busy.
constexpr int BusyCursorDelayMs = 100;

// The name of the thread that runs a step (at most 15 characters).
constexpr const char *WorkerName = "veilnote-step";

bool isUserInput(const QEvent &event)
{
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
        return true;
    default:
        return event.isInputEvent();
    }
}

bool isWindow(const QObject *object)
{
    if (object->isWindowType())
        return true;
    return object->isWidgetType() && static_cast<const QWidget *>(object)->isWindow();
}

// Installed on the application while a step runs: drops user input before any object sees it
// (an application's filters run before the receiver's own), refuses close requests, and turns
// Esc into a request to stop.
class InputGuard : public QObject
{
public:
    explicit InputGuard(LongWork::Cancel cancel)
        : m_cancel(cancel)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputGuard() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        if (m_busy)
            QGuiApplication::restoreOverrideCursor();
    }
    InputGuard(const InputGuard &) = delete;
    InputGuard &operator=(const InputGuard &) = delete;

    const std::atomic<bool> &cancelled() const { return m_cancelled; }

    void showBusy()
    {
        if (m_busy)
            return;
        m_busy = true;
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && isWindow(watched)) {
            event->ignore();
            return true;
        }
        if (!isUserInput(*event))
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Taken, so that no shortcut is looked for; the key press that follows is dropped.
            event->accept();
        } else if (event->type() == QEvent::KeyPress && m_cancel == LongWork::Cancel::ByEsc
                   && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            m_cancelled = true;
        }
        return true;
    }

private:
    LongWork::Cancel m_cancel;
    std::atomic<bool> m_cancelled = false;
    bool m_busy = false;
};

} // namespace

void LongWork::run(QWidget &window, const Work &work, Cancel cancel)
{
    InputGuard guard(cancel);
    QTimer busy;
    busy.setSingleShot(true);
    QObject::connect(&busy, &QTimer::timeout, &guard, [&guard] { guard.showBusy(); });
    busy.start(BusyCursorDelayMs);

    // The worker allocates nothing once the work has ended: it sets finished and wakes this
    // thread's event loop, which cannot fail.
    QAbstractEventDispatcher *const dispatcher = QAbstractEventDispatcher::instance();
    std::exception_ptr failure;
    std::atomic<bool> finished = false;
    const auto step = [&] {
        try {
            work(guard.cancelled());
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        dispatcher->wakeUp();
    };
    std::optional<std::thread> worker;
    try {
        worker.emplace(step);
    } catch (const std::system_error &) {
        // No thread to be had (a limit of the system's): the step runs here, with the window
        // still for its length, rather than not at all.
        step();
    }
    if (worker) {
        // Named before the window handles another event, so that whoever sees the window answer
        // (a debugger, top -H, a test) can tell that a step is at work.
        pthread_setname_np(worker->native_handle(), WorkerName);
        // The place where a dialog stood shows the window again at once, while the work runs.
        QCoreApplication::processEvents();
        window.repaint();
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        worker->join();
    }
    busy.stop();
    // What the user typed or clicked during the work and is still queued is dropped too.
    QCoreApplication::processEvents();

    if (failure)
        std::rethrow_exception(failure);
}
