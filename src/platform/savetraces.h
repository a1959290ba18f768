#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

#include <sys/types.h>

// The files that a save makes besides its target, and how a later save or open finds the ones
// that a save cut short left behind. Each file is named after a key (a hash of the target's whole
// path, folder links resolved) and a random tag of exactly 13 base-36 digits:
// ".<key>.veilnote-<tag>.tmp" for a temporary file that becomes the new contents or a backup, and
// ".<key>.veilnote-<device>-<inode>-<tag>.backup" for a complete, synced copy of the former
// contents of the file with that device and inode (hexadecimal), written in place. A save holds a
// lock on each file it makes while it runs, so a file of this pattern that nobody holds was left
// by a save that was cut short. Only regular files of the user's own count, and only backups no
// older than the file they name (an older one is of a file that had that inode before it). Once
// a save of the file completes, such a backup no longer holds its former contents: it is renamed
// to ".<key>.veilnote-<device>-<inode>-<tag>.old-backup", which nothing finds or removes.
namespace SaveTraces {

// The file that a backup belongs to, whatever name it is reached by.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    qint64 born = 0; // when the file was made, in seconds, where its file system tells; else 0
};

// When the file name in the folder open at folder was made (the file open at folder where name
// is empty), in seconds; 0 where its file system does not tell.
qint64 bornOf(int folder, const QByteArray &name = {});

// The key of the files of the target at path (absolute, symbolic links followed).
QByteArray keyOf(const QByteArray &path);

// The name of a temporary file for key, with a tag that tells it from others.
QByteArray temporaryName(const QByteArray &key, quint64 tag);

// The name of a backup of the file id for key, with a tag that tells it from others.
QByteArray backupName(const QByteArray &key, FileId id, quint64 tag);

// Where the backups of a file in a folder that refuses new files go: $XDG_STATE_HOME/veilnote,
// or ~/.local/state/veilnote where that variable is unset. Empty when neither can be told.
QByteArray stateFolder();

// The names of the backups of the file id in the folder open at folder that no running save
// holds, the oldest first: the leftovers of saves that were cut short.
std::vector<QByteArray> leftoverBackups(int folder, FileId id);

// Renames the leftover backups of the file id in the folder open at folder out of the pattern
// that leftoverBackups() finds, after a save of that file completed, and syncs the folder.
void retireLeftoverBackups(int folder, FileId id);

// Removes the leftover temporary files for key from the folder open at folder; none of another
// program or user, none that a running save holds.
void removeLeftoverTemporaries(int folder, const QByteArray &key);

} // namespace SaveTraces
