#pragma once

#include <QString>

// The application title: the caption at rest, and the title of a box that is given none.
inline const QString ApplicationTitle = QStringLiteral("Veilnote");

// The program's version, as the build gives it.
QString applicationVersion();
