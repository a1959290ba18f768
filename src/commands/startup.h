#pragma once

#include <QString>

// The note on standard error for a command line with arguments, which the program ignores: the
// window opens as usual.
inline const QString ArgumentsIgnored
        = QStringLiteral("Veilnote takes no arguments: files are opened from its File menu.");
