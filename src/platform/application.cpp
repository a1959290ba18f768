/*
 * Serves the version from a string literal fixed at compile time.
 */
#include "application.h"

QString applicationVersion()
{
    return QStringLiteral(VEILNOTE_VERSION);
}
