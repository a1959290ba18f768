#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // No display name: the toolkit would append it to every caption that does not end with it.
    QApplication::setApplicationName(QStringLiteral("Veilnote"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    Form1 window;
    window.show();
    return app.exec();
}
