#include "shellopen.h"

#include <QDesktopServices>
#include <QUrl>

void ShellOpen(const QString &target)
{
    // openUrl hands the URL to xdg-open (or a handler the application installed) and returns at
    // once. Nothing is shown when no program can open it.
    static_cast<void>(QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode)));
}
