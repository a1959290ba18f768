#pragma once

#include <QString>

// Opens a link target (a mailto: or http: URL) in the program that the desktop registers for
// its scheme, without waiting for it and without checking the result. The target is a fixed
// text of the program's own, parsed strictly as a URL.
void ShellOpen(const QString &target);
