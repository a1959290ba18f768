#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

// Runs a driver on the next visible modal dialog of type T, from inside the event loop of the
// dialog's exec(). Arm it before the call that opens the dialog. The driver must always close
// the dialog; it records what it sees for the test to check after exec() returns.
template<typename T>
class ModalDriver
{
public:
    explicit ModalDriver(std::function<void(T *)> driver)
        : m_driver(std::move(driver))
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { poll(); });
        m_timer.start(10);
    }

    bool ran() const { return m_ran; }

private:
    void poll()
    {
        T *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        m_timer.stop();
        m_ran = true;
        m_driver(dialog);
    }

    QTimer m_timer;
    std::function<void(T *)> m_driver;
    bool m_ran = false;
};
