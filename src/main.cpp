#include "commands/startup.h"
#include "platform/application.h"
#include "platform/fileio.h"
#include "ui/form1.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Before anything else: no core dump, and no session bus started for the program.
    leaveNoTraces();
    // A save beyond the file size limit then fails with a message, and the text stays.
    FileIo::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    // The toolkit has taken its own options; anything left is ignored, with a note.
    if (QCoreApplication::arguments().size() > 1)
        std::fprintf(stderr, "%s\n", qPrintable(ArgumentsIgnored));
    // No display name: the toolkit would append it to every caption that does not end with it.
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setApplicationVersion(applicationVersion());
    // The desktop entry veilnote.desktop, whatever the executable is called: on Wayland it is the
    // window's app id, by which the desktop finds the entry's name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("veilnote"));
    Form1 window;
    window.show();
    return app.exec();
}
