#include "platform/application.h"
#include "ui/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // No display name: the toolkit would append it to every caption that does not end with it.
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setApplicationVersion(applicationVersion());
    Form1 window;
    window.show();
    return app.exec();
}
