// Checks that a caption set by a command shows while the command goes on working without
// returning to the event loop:
//     e2e_captionprobe CAPTION GO-FILE DONE-FILE
// Shows the main window; once GO-FILE exists it sets CAPTION and then blocks, polling for
// DONE-FILE, for at most 20 seconds. The driving script reads the title from the X server in
// the meantime and creates DONE-FILE. Exits 0 when DONE-FILE came, 1 when it did not.

#include "ui/form1.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <thread>

namespace {

bool blockUntilExists(const QString &path, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (QFileInfo::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veilnote"));
    if (argc != 4)
        return 2;
    const QString caption = QString::fromLocal8Bit(argv[1]);
    const QString go = QString::fromLocal8Bit(argv[2]);
    const QString done = QString::fromLocal8Bit(argv[3]);

    Form1 form;
    form.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &form, [&] {
        if (!QFileInfo::exists(go))
            return;
        poll.stop();
        form.setCaption(caption);
        // The long work of a command: no event is handled until it ends.
        QCoreApplication::exit(blockUntilExists(done, std::chrono::seconds(20)) ? 0 : 1);
    });
    poll.start(20);
    return QApplication::exec();
}
