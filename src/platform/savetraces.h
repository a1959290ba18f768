#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// The files that a save makes besides its target, and how a later save or open finds the ones
// that a save cut short left behind. Each file is named after a key (the target's name beside it;
// in the state folder the name and a hash of the target's path) and a random tag:
// ".<key>.veilnote-<tag>.tmp" for a temporary file that becomes the new contents or a backup, and
// ".<key>.veilnote-<tag>.backup" for a complete, synced copy of the former contents of a file
// written in place. A save holds a lock on each file it makes while it runs, so a file of this
// pattern that nobody holds was left by a save that was cut short.
namespace SaveTraces {

enum class Kind { Temporary, Backup };

// The name of a file of that kind for key, with a tag that tells it from others.
QByteArray fileName(const QByteArray &key, Kind kind, quint64 tag);

// The key of the files of a target called name, beside it.
inline QByteArray besideKey(const QByteArray &name)
{
    return name;
}

// The key of the files in the state folder of the target at path (absolute, symbolic links
// followed).
QByteArray stateKey(const QByteArray &path);

// Where the backups of a file in a folder that refuses new files go: $XDG_STATE_HOME/veilnote,
// or ~/.local/state/veilnote where that variable is unset. Empty when neither can be told.
QByteArray stateFolder();

// The names of the files of that kind for key in the folder open at folder that no running save
// holds: the leftovers of saves that were cut short.
std::vector<QByteArray> leftovers(int folder, const QByteArray &key, Kind kind);

// Removes the leftover temporary files for key from the folder open at folder; none of another
// program, none that a running save holds.
void removeLeftoverTemporaries(int folder, const QByteArray &key);

} // namespace SaveTraces
