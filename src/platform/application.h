#pragma once

#include <QString>

// The application title: the caption at rest, and the title of a box that is given none.
inline const QString ApplicationTitle = QStringLiteral("Veilnote");

// The program's version, as the build gives it.
QString applicationVersion();

// Keeps the process from leaving anything behind it, to be called first thing in main, before
// the application object is made: no core dump (a crash would write the text to disk), and no
// session bus started where none runs (the bus library would otherwise launch one for the X
// display, which outlives the program and leaves its address under HOME).
void leaveNoTraces();
